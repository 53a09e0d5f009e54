import { describe, expect, it } from "vitest";
import { buildPathIndex, flattenTree, lazyPathIndex } from "./flattenTree";
import type { FileTreeNode } from "../api/wire";

function file(path: string): FileTreeNode {
  return {
    name: path.split("/").pop()!,
    path,
    kind: "File",
    children: null,
    ignored: false,
    git_status: null,
    unreviewed_hunks: 0,
  };
}
function dir(path: string, children: FileTreeNode[]): FileTreeNode {
  return { ...file(path), kind: "Directory", children };
}

const tree = [
  dir("src", [dir("src/util", [file("src/util/strings.ts")]), dir("src/empty", []), file("src/main.ts")]),
  dir("docs", [dir("docs/Guide", [file("docs/Guide/intro.md")]), dir("docs/assets", [])]),
  file("README.md"),
];

const shown = (rows: ReturnType<typeof flattenTree>) =>
  rows.map((r) => `${"  ".repeat(r.depth)}${r.node.name}${r.expanded ? "/" : ""}`);

describe("flattenTree", () => {
  it("opens only folders in the expanded set, in the given order", () => {
    expect(shown(flattenTree(tree, new Set(["src", "src/empty", "docs/Guide"]), ""))).toEqual([
      "src/",
      "  util",
      "  empty/",
      "  main.ts",
      "docs",
      "README.md",
    ]);
  });

  it.each([
    ["", 6],
    ["   ", 6],
  ])("treats the blank filter %j as no filter", (filter, count) => {
    expect(flattenTree(tree, new Set(["src"]), filter)).toHaveLength(count);
  });

  it("matches files on their whole path and folders on their name, ignoring case and the expanded set", () => {
    // "guide" matches the folder docs/Guide: it shows open with its files (their paths contain it).
    expect(shown(flattenTree(tree, new Set(), " GUIDE "))).toEqual(["docs/", "  Guide/", "    intro.md"]);
    // "util" matches the folder name and the file path below it.
    expect(shown(flattenTree(tree, new Set(), "util"))).toEqual(["src/", "  util/", "    strings.ts"]);
  });

  it("hides a sub-folder without matching files unless its own name matches", () => {
    expect(shown(flattenTree(tree, new Set(), "docs"))).toEqual(["docs/", "  Guide/", "    intro.md"]);
    expect(shown(flattenTree(tree, new Set(), "assets"))).toEqual(["docs/", "  assets/"]);
    expect(flattenTree(tree, new Set(), "nothing-like-this")).toEqual([]);
  });

  it("indexes every node of every level", () => {
    const index = buildPathIndex(tree);
    expect(index.size).toBe(10);
    expect(index.get("docs/Guide/intro.md")?.kind).toBe("File");
  });

  it("indexes lazily: nothing of the tree is read until a path is asked for", () => {
    let childrenRead = 0;
    const counted = tree.map((node) =>
      node.children
        ? Object.defineProperty({ ...node }, "children", {
            get: () => {
              childrenRead += 1;
              return node.children;
            },
          })
        : node,
    );
    const index = lazyPathIndex(counted);
    expect(childrenRead).toBe(0);
    expect(index.has("docs/Guide/intro.md")).toBe(true);
    expect(index.get("docs")?.kind).toBe("Directory");
    expect(index.has("nowhere")).toBe(false);
    expect(childrenRead).toBeGreaterThan(0);
    const afterFirst = childrenRead;
    index.get("docs/Guide/intro.md");
    expect(childrenRead).toBe(afterFirst);
  });
});
