import type { FileTreeNode } from "../api/wire";

export type TreeMenuAction =
  | "newFile"
  | "newFolder"
  | "paste"
  | "openTerminal"
  | "refresh"
  | "open"
  | "openSplit"
  | "openReview"
  | "openSelected"
  | "toggleFolder"
  | "stage"
  | "unstage"
  | "insertPaths"
  | "copyRelative"
  | "copyAbsolute"
  | "cut"
  | "rename"
  | "trash";

export type TreeMenuIcon =
  | "filePlus"
  | "folderPlus"
  | "clipboard"
  | "terminal"
  | "refresh"
  | "file"
  | "columns"
  | "compare"
  | "folderOpen"
  | "plus"
  | "minus"
  | "copy"
  | "scissors"
  | "pencil"
  | "trash";

export type TreeMenuEntry =
  | { type: "item"; action: TreeMenuAction; label: string; icon: TreeMenuIcon; danger?: boolean }
  | { type: "rule" }
  | { type: "caption"; label: string };

export interface TreeMenuContext {
  /** Selected entries, in the order of the ordered selection. */
  entries: readonly FileTreeNode[];
  /** Whether the single selected folder is open. */
  folderOpen: boolean;
  /** Paths in the ordered selection (what "Insert Paths" types). */
  orderedCount: number;
  topLevelCount: number;
  cutCount: number;
  stagedCount: number;
  unstagedCount: number;
  hasTerminal: boolean;
  hasRootPath: boolean;
}

const counted = (n: number, one: string, many: string): string => (n === 1 ? one : many);

// The context menu's entries for the current selection, top to bottom.
export function treeMenuEntries(ctx: TreeMenuContext): TreeMenuEntry[] {
  const out: TreeMenuEntry[] = [];
  const item = (action: TreeMenuAction, label: string, icon: TreeMenuIcon, danger = false) =>
    out.push(danger ? { type: "item", action, label, icon, danger } : { type: "item", action, label, icon });
  const rule = () => out.push({ type: "rule" });
  const pasteLabel = counted(ctx.cutCount, "Paste", `Paste (${ctx.cutCount} items)`);
  const n = ctx.entries.length;

  if (n === 0) {
    item("newFile", "New File…", "filePlus");
    item("newFolder", "New Folder…", "folderPlus");
    if (ctx.cutCount > 0) {
      rule();
      item("paste", pasteLabel, "clipboard");
    }
    rule();
    item("openTerminal", "Open in Terminal", "terminal");
    rule();
    item("refresh", "Refresh", "refresh");
    return collapseRules(out);
  }

  const single = n === 1 ? ctx.entries[0] : null;
  const fileCount = ctx.entries.filter((e) => e.kind === "File").length;
  if (n > 1) {
    out.push({ type: "caption", label: `${n} items selected` });
    rule();
  }
  if (single?.kind === "File") {
    item("open", "Open", "file");
    item("openSplit", "Open in Split Pane", "columns");
    if (single.git_status) item("openReview", "Open in Review Diff", "compare");
  }
  if (n > 1 && fileCount > 0) {
    item("openSelected", counted(fileCount, "Open File", `Open Selected (${fileCount})`), "file");
  }
  if (single?.kind === "Directory") {
    item("toggleFolder", ctx.folderOpen ? "Collapse Folder" : "Expand Folder", "folderOpen");
  }
  if (single) {
    rule();
    item("newFile", "New File…", "filePlus");
    item("newFolder", "New Folder…", "folderPlus");
  }
  if (ctx.stagedCount > 0 || ctx.unstagedCount > 0) {
    rule();
    if (ctx.unstagedCount > 0)
      item("stage", counted(ctx.unstagedCount, "Stage", `Stage (${ctx.unstagedCount})`), "plus");
    if (ctx.stagedCount > 0)
      item("unstage", counted(ctx.stagedCount, "Unstage", `Unstage (${ctx.stagedCount})`), "minus");
  }
  if (single || ctx.hasTerminal) rule();
  if (single) item("openTerminal", "Open in Terminal", "terminal");
  if (ctx.hasTerminal) {
    const k = ctx.orderedCount;
    item("insertPaths", counted(k, "Insert Path in Terminal", `Insert Paths in Terminal (${k})`), "terminal");
  }
  rule();
  item("copyRelative", counted(n, "Copy Relative Path", `Copy Relative Paths (${n})`), "copy");
  if (ctx.hasRootPath) item("copyAbsolute", counted(n, "Copy Absolute Path", `Copy Absolute Paths (${n})`), "copy");
  rule();
  const k = ctx.topLevelCount;
  item("cut", counted(k, "Cut", `Cut ${k} Items`), "scissors");
  if (ctx.cutCount > 0 && single) item("paste", pasteLabel, "clipboard");
  if (single) item("rename", "Rename…", "pencil");
  item("trash", counted(k, "Move to Trash", `Move ${k} Items to Trash`), "trash", true);
  return collapseRules(out);
}

// Two separator lines in a row draw as one.
function collapseRules(entries: TreeMenuEntry[]): TreeMenuEntry[] {
  return entries.filter((e, i) => !(e.type === "rule" && entries[i - 1]?.type === "rule"));
}
