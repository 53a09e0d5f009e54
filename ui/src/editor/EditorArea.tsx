import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { EditorPane } from "./EditorPane";
import "./editor.css";

function StatusBar() {
  const cursor = useEditorStore((s) => s.cursorInfo);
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
      <StatusBar />
    </div>
  );
}
