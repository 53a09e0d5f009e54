import { create } from "zustand";

// Placeholder of the editor store: the members and actions the application store and the
// main view rely on. The code editor work replaces the body with buffers, models and saving.

export type PaneId = "primary" | "split";

export interface CursorInfo {
  line: number;
  column: number;
}

export interface SelectionInfo {
  startLine: number;
  endLine: number;
  selectedText: string;
}

export interface EditorState {
  focusedPane: PaneId;
  primaryTabsByWs: Record<string, string[]>;
  splitTabsByWs: Record<string, string[]>;
  activePrimaryByWs: Record<string, string | null>;
  activeSplitByWs: Record<string, string | null>;
  cursorInfo: CursorInfo | null;
  selectionInfo: SelectionInfo | null;
  resetAll(): void;
  handleExternalFileChange(workspaceId: string, path: string, diskHash: string): void;
  openFile(workspaceId: string, path: string, options?: { line?: number }): Promise<void>;
  setCursorInfo(line: number, column: number): void;
  setSelectionInfo(selection: SelectionInfo | null): void;
  reloadFromDisk(workspaceId: string, path: string): Promise<void>;
}

const empty = {
  focusedPane: "primary" as PaneId,
  primaryTabsByWs: {},
  splitTabsByWs: {},
  activePrimaryByWs: {},
  activeSplitByWs: {},
  cursorInfo: null,
  selectionInfo: null,
};

export const useEditorStore = create<EditorState>()((set, get) => ({
  ...empty,
  resetAll: () => set({ ...empty }),
  handleExternalFileChange: () => {},
  setCursorInfo: (line, column) => set({ cursorInfo: { line, column } }),
  setSelectionInfo: (selection) => set({ selectionInfo: selection }),
  reloadFromDisk: async () => {},
  openFile: async (workspaceId, path) => {
    const tabs = get().primaryTabsByWs[workspaceId] ?? [];
    set({
      primaryTabsByWs: { ...get().primaryTabsByWs, [workspaceId]: tabs.includes(path) ? tabs : [...tabs, path] },
      activePrimaryByWs: { ...get().activePrimaryByWs, [workspaceId]: path },
      focusedPane: "primary",
    });
  },
}));
