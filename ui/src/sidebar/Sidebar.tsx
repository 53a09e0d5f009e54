import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { useAppStore } from "../stores/appStore";
import { FileTree } from "../fileTree/FileTree";
import { uncommittedFileCount } from "../gitGraph/graphCounts";
import type { Bridge } from "../bridge/bridge";
import "./sidebar.css";

// The left column: the file tree or the git changes panel, resizable at its right edge.
export function Sidebar({ changesPanel, bridge }: { changesPanel?: ReactNode; bridge?: Bridge }) {
  const visible = useAppStore((s) => s.sidebarVisible);
  const width = useAppStore((s) => s.sidebarWidth);
  const tab = useAppStore((s) => s.sidebarTab);
  // No count from a status the last reading failed to renew.
  const changeCount = useAppStore((s) => (s.changesFailure === null ? uncommittedFileCount(s.gitStatus) : 0));
  const resize = useRef<{ x: number; width: number } | null>(null);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const r = resize.current;
      if (r) useAppStore.getState().setSidebarWidth(r.width + (e.clientX - r.x));
    };
    const onUp = () => {
      resize.current = null;
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, []);

  if (!visible) return null;
  const setTab = (t: "files" | "git") => useAppStore.getState().setSidebarTab(t);
  return (
    <aside className="sidebar tahoe-glass-sidebar" style={{ width }}>
      <div className="sidebar-tabs">
        <button
          type="button"
          className={tab === "files" ? "sidebar-tab active" : "sidebar-tab"}
          onClick={() => setTab("files")}
        >
          Files
        </button>
        <button
          type="button"
          className={tab === "git" ? "sidebar-tab active" : "sidebar-tab"}
          onClick={() => setTab("git")}
        >
          Changes
          {changeCount > 0 && <span className="sidebar-badge">{changeCount}</span>}
        </button>
      </div>
      <div className="sidebar-body">
        {tab === "files" ? <FileTree {...(bridge ? { bridge } : {})} /> : changesPanel}
      </div>
      <div
        className="sidebar-resizer"
        role="separator"
        aria-orientation="vertical"
        onMouseDown={(e) => {
          e.preventDefault();
          resize.current = { x: e.clientX, width };
        }}
      />
    </aside>
  );
}
