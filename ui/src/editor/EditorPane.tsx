import { useEffect, useState } from "react";
import { bufferKey, useEditorStore, type PaneId } from "../stores/editorStore";
import { CodeEditorView } from "./LazyCodeEditorView";
import { DiskConflictBar } from "./DiskConflictBar";
import { EditorTabs } from "./EditorTabs";
import { MarkdownPreview } from "./MarkdownPreview";
import { ProductMark } from "./ProductMark";
import { keyLabel } from "../shared/keyBindings";
import { quietly } from "../shared/quietly";
import { Icon } from "../shared/Icon";
import { pageKeyHold } from "../stores/pageKeyHold";
import { fileHoldId } from "./fileKeyHold";

const isMarkdownPath = (path: string) => /\.(md|mdx|markdown)$/i.test(path);
const isSvgPath = (path: string) => /\.svg$/i.test(path);

const shortcuts = [
  ["Quick Open", keyLabel("quick_open")],
  ["Command Palette", keyLabel("command_palette")],
  ["Review Mode", keyLabel("mode_review")],
  ["Split Editor", keyLabel("toggle_split")],
  ["Terminal", keyLabel("toggle_terminal")],
] as const;

function EmptyPane() {
  return (
    <div className="editor-empty">
      <ProductMark size={40} />
      <h2>Lurvik v2 Workspace</h2>
      <p>Open a file from the sidebar or inspect agent-generated diffs in Review mode.</p>
      <table className="editor-empty-shortcuts">
        <tbody>
          {shortcuts.map(([label, keys]) => (
            <tr key={label}>
              <td>{label}</td>
              <td className="font-mono-code">{keys}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

interface ContextMenu {
  x: number;
  y: number;
  selectedText: string;
}

function PaneContextMenu({ menu, onClose, onCloseTab }: { menu: ContextMenu; onClose(): void; onCloseTab(): void }) {
  useEffect(() => {
    const close = () => onClose();
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("mousedown", close);
    window.addEventListener("contextmenu", close);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("contextmenu", close);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [onClose]);
  const stop = (event: React.SyntheticEvent) => event.stopPropagation();
  return (
    <div
      className="pane-context-menu tahoe-glass-popover"
      role="menu"
      style={{ left: menu.x, top: menu.y }}
      onMouseDown={stop}
      onContextMenu={(event) => {
        event.preventDefault();
        stop(event);
      }}
    >
      {menu.selectedText && (
        <>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              void navigator.clipboard?.writeText(menu.selectedText);
              onClose();
            }}
          >
            Copy
          </button>
          <div className="menu-separator" />
        </>
      )}
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          onClose();
          onCloseTab();
        }}
      >
        Close
      </button>
    </div>
  );
}

/** One editor pane: tabs, path row, conflict bar and the active file's content. */
export function EditorPane({ workspaceId, pane }: { workspaceId: string; pane: PaneId }) {
  const active = useEditorStore(
    (s) => (pane === "primary" ? s.activePrimaryByWs : s.activeSplitByWs)[workspaceId] ?? null,
  );
  const hasTabs = useEditorStore(
    (s) => ((pane === "primary" ? s.primaryTabsByWs : s.splitTabsByWs)[workspaceId]?.length ?? 0) > 0,
  );
  const buffer = useEditorStore((s) => (active ? s.buffers[bufferKey(workspaceId, active)] : undefined));
  const [markdownPreview, setMarkdownPreview] = useState(true);
  const [svgPreview, setSvgPreview] = useState(true);
  const [menu, setMenu] = useState<ContextMenu | null>(null);
  const store = useEditorStore.getState;

  useEffect(() => setMenu(null), [workspaceId, active, markdownPreview, svgPreview]);

  // A file shown as a preview takes no typing: what was typed as it opened is said, not kept.
  const previewShown =
    active !== null &&
    buffer !== undefined &&
    !buffer.isBinary &&
    ((isMarkdownPath(active) && markdownPreview) || (isSvgPath(active) && svgPreview));
  useEffect(() => {
    if (previewShown && active !== null) pageKeyHold.dropFor(fileHoldId(workspaceId, active), "it shows as a preview");
  }, [previewShown, workspaceId, active]);

  const focus = () => store().setFocusedPane(pane);
  const paneClass = `editor-pane${pane === "split" ? " split" : ""}`;
  if (!hasTabs || !active) {
    return (
      <div className={paneClass} onMouseDown={focus} data-pane={pane}>
        <EmptyPane />
      </div>
    );
  }

  const isMarkdown = isMarkdownPath(active);
  const isSvg = isSvgPath(active);
  const previewable = (isMarkdown || isSvg) && buffer !== undefined && !buffer.isBinary;
  const previewOn = isMarkdown ? markdownPreview : isSvg ? svgPreview : false;

  const openMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    focus();
    const selectedText = window.getSelection()?.toString() ?? "";
    const h = selectedText ? 76 : 40;
    setMenu({
      x: Math.max(8, Math.min(event.clientX, window.innerWidth - 168)),
      y: Math.max(8, Math.min(event.clientY, window.innerHeight - h - 8)),
      selectedText,
    });
  };

  let content: React.ReactNode;
  if (!buffer) {
    content = <div className="editor-loading">Loading…</div>;
  } else if (buffer.isBinary) {
    content = (
      <div className="editor-binary" onContextMenu={openMenu}>
        <Icon name="fileWarning" size={28} />
        <span>Binary file ({buffer.byteSize.toLocaleString()} bytes)</span>
      </div>
    );
  } else if (isMarkdown && markdownPreview) {
    content = (
      <div className="editor-preview-host" onContextMenu={openMenu}>
        <MarkdownPreview content={buffer.content} />
      </div>
    );
  } else if (isSvg && svgPreview) {
    content = (
      <div className="editor-preview-host svg-preview" onContextMenu={openMenu}>
        <img src={`data:image/svg+xml;utf8,${encodeURIComponent(buffer.content)}`} alt={active} />
      </div>
    );
  } else {
    content = <CodeEditorView workspaceId={workspaceId} pane={pane} path={active} />;
  }

  const setPreview = (on: boolean) => (isMarkdown ? setMarkdownPreview(on) : setSvgPreview(on));

  return (
    <div className={paneClass} onMouseDown={focus} data-pane={pane}>
      <EditorTabs workspaceId={workspaceId} pane={pane} />
      <div className="editor-path-row font-mono-code">
        <span className="editor-path" title={active}>
          {active}
        </span>
        <span className="editor-language">{buffer?.language.toUpperCase()}</span>
      </div>
      {buffer?.hasDiskConflict && (
        <DiskConflictBar
          onReload={() => quietly(store().reloadFromDisk(workspaceId, active))}
          onOverwrite={() => void store().saveFile(workspaceId, active, true)}
        />
      )}
      <div className="editor-content">
        {content}
        {previewable && (
          <div
            className="preview-switch tahoe-glass-popover"
            onContextMenu={(event) => {
              event.preventDefault();
              event.stopPropagation();
            }}
          >
            <button type="button" className={previewOn ? "on" : ""} onClick={() => setPreview(true)}>
              <Icon name="eye" size={12} /> Preview
            </button>
            <button type="button" className={previewOn ? "" : "on"} onClick={() => setPreview(false)}>
              <Icon name="code" size={12} /> Raw
            </button>
          </div>
        )}
      </div>
      {menu && (
        <PaneContextMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onCloseTab={() => store().closeTab(workspaceId, pane, active)}
        />
      )}
    </div>
  );
}
