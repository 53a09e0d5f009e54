import { describe, expect, it } from "vitest";
import { treeMenuEntries, type TreeMenuContext } from "./treeMenu";
import type { FileTreeNode } from "../api/wire";

const node = (
  path: string,
  kind: "File" | "Directory",
  git_status: FileTreeNode["git_status"] = null,
): FileTreeNode => ({
  name: path.split("/").pop()!,
  path,
  kind,
  children: kind === "File" ? null : [],
  ignored: false,
  git_status,
  unreviewed_hunks: 0,
});

const base: TreeMenuContext = {
  entries: [],
  folderOpen: false,
  orderedCount: 0,
  topLevelCount: 0,
  cutCount: 0,
  stagedCount: 0,
  unstagedCount: 0,
  hasTerminal: false,
  hasRootPath: true,
};

const labels = (ctx: Partial<TreeMenuContext>) =>
  treeMenuEntries({ ...base, ...ctx }).map((e) =>
    e.type === "rule" ? "---" : e.type === "caption" ? `[${e.label}]` : e.label,
  );

describe("treeMenuEntries", () => {
  it("without a selection", () => {
    expect(labels({})).toEqual(["New File…", "New Folder…", "---", "Open in Terminal", "---", "Refresh"]);
    expect(labels({ cutCount: 3 })).toEqual([
      "New File…",
      "New Folder…",
      "---",
      "Paste (3 items)",
      "---",
      "Open in Terminal",
      "---",
      "Refresh",
    ]);
  });

  it("one changed file, with a cut entry and a terminal", () => {
    expect(
      labels({
        entries: [node("src/a.ts", "File", "Modified")],
        orderedCount: 1,
        topLevelCount: 1,
        cutCount: 1,
        unstagedCount: 1,
        hasTerminal: true,
      }),
    ).toEqual([
      "Open",
      "Open in Split Pane",
      "Open in Review Diff",
      "---",
      "New File…",
      "New Folder…",
      "---",
      "Stage",
      "---",
      "Open in Terminal",
      "Insert Path in Terminal",
      "---",
      "Copy Relative Path",
      "Copy Absolute Path",
      "---",
      "Cut",
      "Paste",
      "Rename…",
      "Move to Trash",
    ]);
  });

  it("one open folder, no git changes, no root path", () => {
    expect(
      labels({
        entries: [node("src", "Directory")],
        folderOpen: true,
        orderedCount: 1,
        topLevelCount: 1,
        hasRootPath: false,
      }),
    ).toEqual([
      "Collapse Folder",
      "---",
      "New File…",
      "New Folder…",
      "---",
      "Open in Terminal",
      "---",
      "Copy Relative Path",
      "---",
      "Cut",
      "Rename…",
      "Move to Trash",
    ]);
  });

  it("several entries: counts, no single-entry items, no paste", () => {
    const entries = [node("src", "Directory"), node("src/a.ts", "File"), node("b.ts", "File")];
    expect(
      labels({
        entries,
        orderedCount: 3,
        topLevelCount: 2,
        cutCount: 2,
        stagedCount: 2,
        unstagedCount: 3,
        hasTerminal: true,
      }),
    ).toEqual([
      "[3 items selected]",
      "---",
      "Open Selected (2)",
      "---",
      "Stage (3)",
      "Unstage (2)",
      "---",
      "Insert Paths in Terminal (3)",
      "---",
      "Copy Relative Paths (3)",
      "Copy Absolute Paths (3)",
      "---",
      "Cut 2 Items",
      "Move 2 Items to Trash",
    ]);
  });

  it("several folders only: one rule between the caption and the copy items", () => {
    const entries = [node("a", "Directory"), node("b", "Directory")];
    expect(labels({ entries, orderedCount: 2, topLevelCount: 2 })).toEqual([
      "[2 items selected]",
      "---",
      "Copy Relative Paths (2)",
      "Copy Absolute Paths (2)",
      "---",
      "Cut 2 Items",
      "Move 2 Items to Trash",
    ]);
  });

  it("marks only the trash item as destructive", () => {
    const entries = treeMenuEntries({ ...base, entries: [node("a.ts", "File")], orderedCount: 1, topLevelCount: 1 });
    const danger = entries.filter((e) => e.type === "item" && e.danger).map((e) => e.type === "item" && e.action);
    expect(danger).toEqual(["trash"]);
  });
});
