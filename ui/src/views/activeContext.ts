import type { ActiveEditorContext } from "../api/wire";
import type { AppState } from "../stores/appStore";
import { placedIn, type EditorState } from "../stores/editorStore";

/** The user's editor context as agents read it, from the stores' values of this moment. */
export function buildActiveContext(app: AppState, editor: EditorState, nowMs: number): ActiveEditorContext {
  const id = app.activeWorkspaceId;
  let activeFile: string | null = null;
  let openFiles: string[] = [];
  if (id) {
    if (app.mode === "code") {
      activeFile = (editor.focusedPane === "split" ? editor.activeSplitByWs[id] : editor.activePrimaryByWs[id]) ?? null;
    } else if (app.mode === "review") {
      activeFile = app.reviewSelectedPath;
    }
    openFiles = [...new Set([...(editor.primaryTabsByWs[id] ?? []), ...(editor.splitTabsByWs[id] ?? [])])];
  }
  // A cursor placed in another file (before the user chose this one) is not this file's.
  const placed = placedIn(editor, id, activeFile);
  return {
    workspace_id: id,
    mode: app.mode,
    active_file: activeFile,
    open_files: openFiles,
    cursor_line: placed?.cursor.line ?? null,
    cursor_column: placed?.cursor.column ?? null,
    selection_start_line: placed?.selection?.startLine ?? null,
    selection_end_line: placed?.selection?.endLine ?? null,
    selected_text: placed?.selection?.selectedText ?? null,
    review_baseline: app.reviewBaseline,
    updated_at_ms: nowMs,
  };
}
