import { useState, type ReactNode } from "react";
import type { FileTreeNode, GitFileStatus } from "../../api/wire";
import { useAppStore } from "../../stores/appStore";

const STATUS_LETTER: Record<GitFileStatus, string> = {
  Modified: "M",
  Added: "A",
  Deleted: "D",
  Renamed: "R",
  Untracked: "U",
  Conflicted: "C",
};

function TreeRows({ nodes, depth, expanded, toggle }: { nodes: FileTreeNode[]; depth: number; expanded: Set<string>; toggle: (path: string) => void }) {
  return (
    <>
      {nodes.map((node) => {
        const isDir = node.kind === "Directory";
        const open = isDir && expanded.has(node.path);
        return (
          <div key={node.path}>
            <div
              className={`tree-row ${node.git_status ? `git-${node.git_status.toLowerCase()}` : ""}`}
              data-testid="tree-row"
              data-path={node.path}
              style={{ paddingLeft: 8 + depth * 12 }}
              onClick={() => isDir && toggle(node.path)}
            >
              <span className="tree-twisty">{isDir ? (open ? "▾" : "▸") : ""}</span>
              <span className="tree-name">{node.name}</span>
              {node.git_status && (
                <span className="tree-status" data-testid="tree-status">
                  {STATUS_LETTER[node.git_status]}
                </span>
              )}
            </div>
            {open && node.children && <TreeRows nodes={node.children} depth={depth + 1} expanded={expanded} toggle={toggle} />}
          </div>
        );
      })}
    </>
  );
}

// Placeholder of the sidebar: a plain file tree with git status letters, replaced by the
// file tree work.
export function Sidebar({ changesPanel }: { changesPanel?: ReactNode }) {
  const visible = useAppStore((s) => s.sidebarVisible);
  const tab = useAppStore((s) => s.sidebarTab);
  const setTab = useAppStore((s) => s.setSidebarTab);
  const width = useAppStore((s) => s.sidebarWidth);
  const tree = useAppStore((s) => s.tree);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  if (!visible || !activeWorkspaceId) return null;
  const toggle = (path: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  return (
    <aside className="sidebar tahoe-glass-sidebar" data-slot="Sidebar" style={{ width }}>
      <div className="sidebar-tabs">
        <button type="button" className={`btn btn-small ${tab === "files" ? "active" : ""}`} onClick={() => setTab("files")}>
          Files
        </button>
        <button type="button" className={`btn btn-small ${tab === "git" ? "active" : ""}`} onClick={() => setTab("git")}>
          Changes
        </button>
      </div>
      {tab === "git" ? (
        changesPanel
      ) : (
        <div className="tree" role="tree">
          <TreeRows nodes={tree} depth={0} expanded={expanded} toggle={toggle} />
        </div>
      )}
    </aside>
  );
}
