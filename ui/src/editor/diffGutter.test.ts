import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLine, FileDiffPayload } from "../api/wire";
import { classifyDiffGutter } from "./diffGutter";

const ctx = (n: number): DiffLine => ({ kind: "Context", old_lineno: n, new_lineno: n, content: "" });
const del = (): DiffLine => ({ kind: "Deletion", old_lineno: 1, new_lineno: null, content: "" });
const add = (n: number): DiffLine => ({ kind: "Addition", old_lineno: null, new_lineno: n, content: "" });

function diffOf(...hunks: Array<{ hash: string; newStart: number; lines: DiffLine[] }>): FileDiffPayload {
  return {
    path: "a.ts",
    old_path: null,
    old_content: "",
    new_content: "",
    is_binary: false,
    is_submodule: false,
    hunks: hunks.map((h) => ({ hunk_hash: h.hash, new_start: h.newStart, lines: h.lines }) as unknown as DiffHunk),
    too_large: null,
    not_present: null,
  };
}

describe("gutter classification", () => {
  it("pairs deletions with additions as modified lines, the rest as added", () => {
    const gutter = classifyDiffGutter(
      diffOf({
        hash: "h1",
        newStart: 9,
        lines: [ctx(9), del(), del(), del(), add(10), add(11), add(12), add(13), add(14)],
      }),
    );
    expect(gutter.modifiedLines).toEqual([10, 11, 12]);
    expect(gutter.addedLines).toEqual([13, 14]);
    expect(gutter.deletedAnchorLines).toEqual([]);
    expect(gutter.lineToHunkHash.get(14)).toBe("h1");
  });

  it("anchors a pure deletion on the line above it, and at line 1 at the top", () => {
    const gutter = classifyDiffGutter(
      diffOf(
        { hash: "top", newStart: 0, lines: [del()] },
        { hash: "mid", newStart: 5, lines: [ctx(5), ctx(6), ctx(7), del(), del(), ctx(8)] },
        { hash: "late", newStart: 20, lines: [add(20), del()] },
      ),
    );
    expect(gutter.deletedAnchorLines).toEqual([1, 7, 20]);
    expect(gutter.addedLines).toEqual([20]);
    expect([...gutter.lineToHunkHash]).toEqual([
      [1, "top"],
      [7, "mid"],
      [20, "late"], // the added line keeps its hash; the anchor does not take it over
    ]);
  });

  it("gives nothing for a missing or binary diff", () => {
    for (const diff of [null, { ...diffOf({ hash: "h", newStart: 1, lines: [add(1)] }), is_binary: true }]) {
      const gutter = classifyDiffGutter(diff);
      expect([gutter.addedLines, gutter.modifiedLines, gutter.deletedAnchorLines, gutter.lineToHunkHash.size]).toEqual([
        [],
        [],
        [],
        0,
      ]);
    }
  });
});
