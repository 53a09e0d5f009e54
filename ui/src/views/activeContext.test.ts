import { describe, expect, it } from "vitest";
import { initialAppData, useAppStore, type AppState } from "../stores/appStore";
import { useEditorStore, type CursorInfo, type EditorState } from "../stores/editorStore";
import { buildActiveContext } from "./activeContext";

const app = (patch: Partial<AppState>): AppState => ({ ...useAppStore.getState(), ...initialAppData(), ...patch });
const editor = (patch: Partial<EditorState>): EditorState => ({ ...useEditorStore.getState(), ...patch });
const at = (workspaceId: string, path: string, line: number, column: number): CursorInfo => ({
  workspaceId,
  path,
  line,
  column,
});
const selection = { startLine: 9, endLine: 10, selectedText: "x" };

describe("the cursor agents are told of", () => {
  const inReview = app({ activeWorkspaceId: "w", mode: "review", reviewSelectedPath: "b.ts" });
  const inCode = app({ activeWorkspaceId: "w", mode: "code" });
  const codeTabs = { activePrimaryByWs: { w: "b.ts" }, primaryTabsByWs: { w: ["a.ts", "b.ts"] } };

  it.each([
    ["review: the file chosen has none until one is placed in it", inReview, {}, at("w", "a.ts", 9, 45), null],
    ["review: placed in the file chosen", inReview, {}, at("w", "b.ts", 3, 7), [3, 7]],
    ["review: the same path of another workspace", inReview, {}, at("v", "b.ts", 9, 45), null],
    ["code: placed in the active tab", inCode, codeTabs, at("w", "b.ts", 2, 1), [2, 1]],
    ["code: placed in a tab no longer active", inCode, codeTabs, at("w", "a.ts", 9, 45), null],
    ["git: no file, no cursor", app({ activeWorkspaceId: "w", mode: "git" }), {}, at("w", "b.ts", 9, 45), null],
  ] as const)("%s", (_what, appState, tabs, cursor, expected) => {
    const context = buildActiveContext(appState, editor({ ...tabs, cursorInfo: cursor, selectionInfo: selection }), 1);
    expect([context.cursor_line, context.cursor_column]).toEqual(expected ?? [null, null]);
    // The selection goes with its cursor.
    expect(context.selected_text).toBe(expected ? "x" : null);
    expect(context.selection_start_line).toBe(expected ? 9 : null);
  });
});
