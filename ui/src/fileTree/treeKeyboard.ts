import type { KeyboardEvent as ReactKeyboardEvent } from "react";
import type { FileTreeNode } from "../api/wire";
import { hasPrimaryModifier } from "../shared/primaryModifier";
import { parentDir, targetFolderOf, topLevelPaths } from "./treePaths";
import {
  applySelectionClick,
  arrowTarget,
  EMPTY_SELECTION,
  singleSelection,
  type TreeSelection,
} from "./treeSelection";
import type { TreeOperations } from "./useTreeOperations";
import type { TreeView } from "./useTreeView";

export interface TreeKeyContext {
  view: Pick<TreeView, "visiblePaths" | "rowIndexByPath" | "expanded" | "toggleFolder" | "revealRow">;
  ops: Pick<TreeOperations, "cut" | "clearCut" | "cutPaths" | "paste" | "startRename" | "trash" | "openFiles">;
  selection: TreeSelection;
  /** The selected paths in row order. */
  ordered: string[];
  selectedEntries: FileTreeNode[];
  cursor: string | null;
  setSelection(update: TreeSelection | ((prev: TreeSelection) => TreeSelection)): void;
  setCursor(path: string | null): void;
  menuOpen: boolean;
  closeMenu(): void;
}

// The tree list's keys: moving and extending the selection, opening, and the edit commands.
export function handleTreeKey(e: ReactKeyboardEvent, ctx: TreeKeyContext): void {
  const target = e.target as HTMLElement;
  if (target.tagName === "INPUT" || target.tagName === "TEXTAREA") return;
  const { view, ops, selection, ordered, selectedEntries, setSelection, setCursor } = ctx;
  const { visiblePaths, rowIndexByPath, expanded, toggleFolder } = view;
  const mod = hasPrimaryModifier(e);
  const key = e.key;
  const single = selectedEntries.length === 1 ? selectedEntries[0] : null;
  const roots = topLevelPaths(ordered);
  const selectAlone = (path: string) => {
    setSelection(singleSelection(path));
    setCursor(path);
    const i = rowIndexByPath.get(path);
    if (i !== undefined) view.revealRow(i);
  };
  if (mod && key.toLowerCase() === "a") {
    e.preventDefault();
    if (visiblePaths.length > 0) {
      setSelection({ selected: [...visiblePaths], anchor: visiblePaths[0] });
      setCursor(visiblePaths[0]);
    }
  } else if (key === "ArrowDown" || key === "ArrowUp") {
    if (visiblePaths.length === 0) return;
    e.preventDefault();
    const row = arrowTarget(visiblePaths, ctx.cursor, selection.anchor, key === "ArrowDown");
    const path = visiblePaths[row];
    setCursor(path);
    setSelection((s) => applySelectionClick(s, visiblePaths, path, false, e.shiftKey));
    view.revealRow(row);
  } else if (key === "ArrowRight" && single?.kind === "Directory") {
    e.preventDefault();
    if (!expanded.has(single.path)) toggleFolder(single.path);
    else {
      const next = visiblePaths[(rowIndexByPath.get(single.path) ?? -2) + 1];
      if (next && next.startsWith(single.path + "/")) selectAlone(next);
    }
  } else if (key === "ArrowLeft" && single) {
    e.preventDefault();
    if (single.kind === "Directory" && expanded.has(single.path)) toggleFolder(single.path);
    else {
      const parent = parentDir(single.path);
      if (parent && rowIndexByPath.has(parent)) selectAlone(parent);
    }
  } else if (key === "Enter" && selectedEntries.length > 0) {
    e.preventDefault();
    if (single?.kind === "Directory") toggleFolder(single.path);
    else void ops.openFiles(selectedEntries.filter((n) => n.kind === "File").map((n) => n.path));
  } else if (mod && key.toLowerCase() === "x" && roots.length > 0) {
    e.preventDefault();
    ops.cutPaths(ordered);
  } else if (mod && key.toLowerCase() === "v" && ops.cut.length > 0 && selectedEntries.length <= 1) {
    e.preventDefault();
    void ops.paste(targetFolderOf(single));
  } else if (key === "F2" && single) {
    e.preventDefault();
    ops.startRename(single);
  } else if ((key === "Delete" || (key === "Backspace" && e.metaKey)) && roots.length > 0) {
    e.preventDefault();
    void ops.trash(ordered);
  } else if (key === "Escape") {
    if (ctx.menuOpen) ctx.closeMenu();
    else if (ops.cut.length > 0) ops.clearCut();
    else if (selection.selected.length > 0) {
      setSelection(EMPTY_SELECTION);
      setCursor(null);
    }
  }
}
