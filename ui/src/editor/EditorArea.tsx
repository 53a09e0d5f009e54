import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { EditorPane } from "./EditorPane";
import "./editor.css";

/** The cursor of the file shown in a pane of the workspace; none once no such file is open. */
export function StatusBar({ workspaceId }: { workspaceId: string }) {
  const cursor = useEditorStore((s) => {
    const at = s.cursorInfo;
    if (at === null || at.workspaceId !== workspaceId) return null;
    const shown = [s.activePrimaryByWs[workspaceId], s.activeSplitByWs[workspaceId]];
    return shown.includes(at.path) ? at : null;
  });
  return (
    <div className="editor-status-bar font-mono-code">
      {cursor && (
        <span>
          Ln {cursor.line}, Col {cursor.column}
        </span>
      )}
      <span>UTF-8</span>
    </div>
  );
}

/** The code mode: the primary pane, the split pane when it is on, and the status bar. */
export function EditorArea() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const split = useEditorStore((s) => (workspaceId ? (s.splitEnabledByWs[workspaceId] ?? false) : false));
  if (!workspaceId) return null;
  return (
    <div className="editor-area">
      <div className="editor-panes">
        <EditorPane key={`${workspaceId}:primary`} workspaceId={workspaceId} pane="primary" />
        {split && <EditorPane key={`${workspaceId}:split`} workspaceId={workspaceId} pane="split" />}
      </div>
      <StatusBar workspaceId={workspaceId} />
    </div>
  );
}
