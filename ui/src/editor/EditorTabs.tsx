import { bufferKey, useEditorStore, type PaneId } from "../stores/editorStore";
import { withKey } from "../shared/keyBindings";
import { Icon } from "../shared/Icon";

const EMPTY: string[] = [];
const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function Tab({
  workspaceId,
  pane,
  path,
  active,
  focused,
}: {
  workspaceId: string;
  pane: PaneId;
  path: string;
  active: boolean;
  focused: boolean;
}) {
  const isDirty = useEditorStore((s) => s.buffers[bufferKey(workspaceId, path)]?.isDirty ?? false);
  const { setActiveTab, closeTab, closeOtherTabs } = useEditorStore.getState();
  const className = ["editor-tab", active && "active", active && focused && "focused"].filter(Boolean).join(" ");
  return (
    <div
      className={className}
      role="tab"
      aria-selected={active}
      title={`${path} (Right-click to close others)`}
      onClick={() => setActiveTab(workspaceId, pane, path)}
      onContextMenu={(event) => {
        event.preventDefault();
        closeOtherTabs(workspaceId, pane, path);
      }}
    >
      {isDirty ? <span className="tab-dot dirty" title="Unsaved changes" /> : <span className="tab-dot" />}
      <span className="tab-label">{fileName(path)}</span>
      <button
        type="button"
        className="tab-close"
        aria-label={`Close ${fileName(path)}`}
        onClick={(event) => {
          event.stopPropagation();
          closeTab(workspaceId, pane, path);
        }}
      >
        <Icon name="close" size={12} />
      </button>
    </div>
  );
}

/** The tab strip of one pane, with the Save and split buttons at its right end. */
export function EditorTabs({ workspaceId, pane }: { workspaceId: string; pane: PaneId }) {
  const tabs = useEditorStore((s) => (pane === "primary" ? s.primaryTabsByWs : s.splitTabsByWs)[workspaceId] ?? EMPTY);
  const active = useEditorStore(
    (s) => (pane === "primary" ? s.activePrimaryByWs : s.activeSplitByWs)[workspaceId] ?? null,
  );
  const focused = useEditorStore((s) => s.focusedPane === pane);
  const activeDirty = useEditorStore((s) =>
    active ? (s.buffers[bufferKey(workspaceId, active)]?.isDirty ?? false) : false,
  );
  const saving = useEditorStore((s) => active !== null && s.savingPath === active);
  return (
    <div className={`editor-tabs${pane === "split" ? " split" : ""}`} role="tablist">
      <div className="editor-tab-list">
        {tabs.map((path) => (
          <Tab
            key={path}
            workspaceId={workspaceId}
            pane={pane}
            path={path}
            active={path === active}
            focused={focused}
          />
        ))}
      </div>
      <div className="editor-tab-actions">
        {active && activeDirty && (
          <button
            type="button"
            className="strip-btn"
            title={withKey("Save File", "save_file")}
            disabled={saving}
            onClick={() => void useEditorStore.getState().saveFile(workspaceId, active)}
          >
            <Icon name="save" /> Save
          </button>
        )}
        {pane === "primary" && (
          <button
            type="button"
            className="strip-btn icon-only"
            title={withKey("Toggle Split Editor", "toggle_split")}
            aria-label="Toggle Split Editor"
            onClick={() => useEditorStore.getState().toggleSplit(workspaceId)}
          >
            <Icon name="columns" />
          </button>
        )}
      </div>
    </div>
  );
}
