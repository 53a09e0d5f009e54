import { describe, expect, it } from "vitest";
import type { FileTreeNode } from "../api/wire";
import { flattenTree } from "./flattenTree";
import { filterTree, type TreeFilterResult } from "./treeFilter";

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
  dir("src", [
    dir("src/util", [file("src/util/strings.ts"), file("src/util/Sort.ts")]),
    dir("src/empty", []),
    dir("src/ui", [dir("src/ui/Button", [file("src/ui/Button/index.tsx")])]),
    file("src/main.ts"),
  ]),
  dir("docs", [dir("docs/Guide", [file("docs/Guide/intro.md")]), dir("docs/assets", [])]),
  dir("lib", null as unknown as FileTreeNode[]),
  file("README.md"),
];

const shown = (rows: { node: FileTreeNode; depth: number; expanded: boolean }[]) =>
  rows.map((r) => `${"  ".repeat(r.depth)}${r.node.name}${r.expanded ? "/" : ""}`);

describe("filterTree", () => {
  // Each sequence is typed in order, every query narrowing from the one before; each step
  // must give the rows the whole-tree filter gives.
  const sequences: Array<[string, string[]]> = [
    ["typing a file name", ["s", "st", "str", "stri", "strings.ts"]],
    ["a folder's name, then more of a path below it", ["u", "ui", "ui/", "ui/b"]],
    ["case and surrounding blanks are ignored", [" S", " SO ", "sort"]],
    ["a query that matches nothing, then one that holds it", ["zz", "zzz"]],
    ["deleting a letter widens again", ["main", "mai", "ma", "m"]],
    ["the new query holds the old one in its middle", ["ring", "strings"]],
    ["a folder matched by name shows without its children", ["empty", "assets", "guide"]],
    ["a folder without a children list", ["lib", "li"]],
  ];
  it.each(sequences)("%s", (_name, queries) => {
    let previous: TreeFilterResult | null = null;
    for (const query of queries) {
      const result = filterTree(tree, query, previous);
      expect(shown(result.rows), query).toEqual(shown(flattenTree(tree, new Set(), query)));
      previous = result;
    }
  });

  it("shows each match under all its folders, open", () => {
    expect(shown(filterTree(tree, "index", null).rows)).toEqual(["src/", "  ui/", "    Button/", "      index.tsx"]);
    expect(shown(filterTree(tree, "guide", null).rows)).toEqual(["docs/", "  Guide/", "    intro.md"]);
  });

  it("does not narrow from the result of another tree", () => {
    const other = [file("src/strings.ts")];
    const fromOther = filterTree(other, "s", null);
    expect(shown(filterTree(tree, "st", fromOther).rows)).toEqual(shown(flattenTree(tree, new Set(), "st")));
  });
});
