import { describe, expect, it } from "vitest";
import type { FileTreeNode, ReviewFileEntry, ReviewOverview, WorkspaceInfo } from "../../api/wire";
import { withUnreviewedCounts, withWorkspaceCounts } from "./headCounts";

const file = (path: string, unreviewed_hunks = 0): FileTreeNode => ({
  name: path.split("/").at(-1)!,
  path,
  kind: "File",
  children: null,
  ignored: false,
  git_status: null,
  unreviewed_hunks,
});
const folder = (path: string, children: FileTreeNode[] | null, unreviewed_hunks = 0): FileTreeNode => ({
  ...file(path, unreviewed_hunks),
  kind: "Directory",
  children,
});
const overview = (files: Array<[string, number, number]>): ReviewOverview =>
  ({
    total_files: files.length,
    files: files.map(([path, total, reviewed]) => ({
      path,
      total_hunks: total,
      reviewed_hunks: reviewed,
      review_state: reviewed === total ? "Reviewed" : reviewed === 0 ? "Unreviewed" : "PartiallyReviewed",
    })) as ReviewFileEntry[],
  }) as ReviewOverview;

describe("the tree's counts from the overview against HEAD", () => {
  const tree = [
    folder("src", [folder("src/deep", null, 3), file("src/a.ts", 2), file("src/b.ts")], 5),
    file("top.md", 1),
  ];

  it.each([
    // A folder that is not expanded still counts the files below it, as the daemon does.
    [
      "a mark on a file",
      [
        ["src/a.ts", 2, 2],
        ["src/deep/x.ts", 3, 0],
        ["top.md", 1, 0],
      ],
      { src: 3, "src/a.ts": 0, "src/deep": 3, "top.md": 1 },
    ],
    [
      "a file newly unreviewed",
      [
        ["src/a.ts", 2, 0],
        ["src/b.ts", 4, 1],
        ["src/deep/x.ts", 3, 0],
        ["top.md", 1, 1],
      ],
      { src: 8, "src/b.ts": 3, "top.md": 0 },
    ],
    ["nothing left", [], { src: 0, "src/a.ts": 0, "src/deep": 0, "top.md": 0 }],
  ] as const)("%s", (_, files, expected) => {
    const counted = withUnreviewedCounts(tree, overview(files.map((f) => [...f])));
    const byPath = new Map<string, number>();
    const walk = (nodes: FileTreeNode[]) =>
      nodes.forEach((n) => (byPath.set(n.path, n.unreviewed_hunks), walk(n.children ?? [])));
    walk(counted);
    for (const [path, count] of Object.entries(expected)) expect(byPath.get(path), path).toBe(count);
  });

  it("keeps the tree and its unchanged nodes as they were", () => {
    const same = withUnreviewedCounts(
      tree,
      overview([
        ["src/a.ts", 2, 0],
        ["src/deep/x.ts", 3, 0],
        ["top.md", 1, 0],
      ]),
    );
    expect(same).toBe(tree);
    const changed = withUnreviewedCounts(
      tree,
      overview([
        ["src/a.ts", 2, 2],
        ["src/deep/x.ts", 3, 0],
        ["top.md", 1, 0],
      ]),
    );
    expect(changed[1]).toBe(tree[1]);
    expect(changed[0].children![0]).toBe(tree[0].children![0]);
  });

  it("counts the workspace's unreviewed and changed files", () => {
    const list = [
      { id: "w1", unreviewed_files: 2, changed_files: 2 },
      { id: "w2", unreviewed_files: 7, changed_files: 9 },
    ] as WorkspaceInfo[];
    const after = withWorkspaceCounts(
      list,
      "w1",
      overview([
        ["a", 1, 1],
        ["b", 2, 1],
        ["c", 1, 0],
      ]),
    );
    expect(after.map((w) => [w.unreviewed_files, w.changed_files])).toEqual([
      [2, 3],
      [7, 9],
    ]);
    expect(
      withWorkspaceCounts(
        after,
        "w1",
        overview([
          ["a", 1, 1],
          ["b", 2, 1],
          ["c", 1, 0],
        ]),
      ),
    ).toBe(after);
  });
});
