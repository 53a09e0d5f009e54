import { describe, expect, it } from "vitest";
import {
  autoGraphColumnWidth,
  clampWidth,
  doubleClickGraphWidth,
  fitGraphColumnWidth,
  graphGridColumns,
  laneColor,
  laneDrawing,
  splitRefs,
} from "./graphLayout";
import type { CommitGraphNode, GraphEdge } from "../api/wire";

const edge = (from_lane: number, to_lane: number, color_index = 0, is_merge = false): GraphEdge => ({
  from_lane,
  to_lane,
  parent_sha: "p",
  color_index,
  is_merge,
});

function commit(lane: number, edges: GraphEdge[], parents = 1, color_index = 0): CommitGraphNode {
  return {
    sha: "a".repeat(40),
    short_sha: "aaaaaaa",
    summary: "s",
    message: "s",
    author_name: "n",
    author_email: "e",
    timestamp_ms: 0,
    parent_shas: Array.from({ length: parents }, (_, i) => String(i)),
    lane,
    color_index,
    refs: [],
    edges,
  };
}

describe("lane drawing", () => {
  it("a linear history: straight lines and a filled dot on lane 0", () => {
    const prev = commit(0, [edge(0, 0)]);
    const d = laneDrawing(commit(0, [edge(0, 0)]), prev, 1, 56);
    expect(d.strokes).toEqual([
      { kind: "line", x1: 10, y1: 0, x2: 10, y2: 19, color: "#D85A30" },
      { kind: "line", x1: 10, y1: 19, x2: 10, y2: 38, color: "#D85A30" },
    ]);
    expect(d.dot).toEqual({ cx: 10, cy: 19, r: 4, color: "#D85A30", ring: false, strokeWidth: 1.7 });
    expect(d.width).toBe(56);
  });

  it("a merge: a ring and a curve to the further parent", () => {
    const d = laneDrawing(commit(0, [edge(0, 0, 0), edge(0, 1, 1, true)], 2), null, 2, 56);
    expect(d.dot).toMatchObject({ r: 4.8, ring: true, strokeWidth: 2.2 });
    expect(d.strokes[1]).toEqual({ kind: "curve", d: "M 10 19 C 10 30, 24 27, 24 38", color: "#4CC366" });
  });

  it("two edges of the row above ending in one lane draw one line in the first colour", () => {
    const prev = commit(0, [edge(0, 0, 3), edge(1, 0, 5)]);
    const incoming = laneDrawing(commit(0, []), prev, 2, 56).strokes.filter((s) => s.kind === "line" && s.y1 === 0);
    expect(incoming).toEqual([{ kind: "line", x1: 10, y1: 0, x2: 10, y2: 19, color: laneColor(3) }]);
  });

  it("draws wider than the column when the lanes need it", () => {
    expect(laneDrawing(commit(0, []), null, 30, fitGraphColumnWidth(30)).width).toBe(440);
  });
});

describe("graph widths", () => {
  it.each([
    [0, "#D85A30"],
    [8, "#D85A30"],
    [13, "#E86A5E"],
  ])("colour index %i", (i, colour) => expect(laneColor(i)).toBe(colour));

  it("auto width follows the highest lane of the first 40 rows only", () => {
    expect(autoGraphColumnWidth([])).toBe(56);
    expect(autoGraphColumnWidth([commit(0, [edge(0, 0)])])).toBe(56);
    expect(autoGraphColumnWidth([commit(0, [edge(0, 4)])])).toBe(90);
    const deep = [...Array.from({ length: 40 }, () => commit(0, [])), commit(9, [])];
    expect(autoGraphColumnWidth(deep)).toBe(56);
    expect(autoGraphColumnWidth([commit(20, [])])).toBe(132);
  });

  it("fit width and the double-click toggle", () => {
    expect(fitGraphColumnWidth(30)).toBe(360);
    expect(fitGraphColumnWidth(1)).toBe(44);
    const fit = fitGraphColumnWidth(5); // 92
    expect(doubleClickGraphWidth(fit - 3, fit, 56)).toBe(56);
    expect(doubleClickGraphWidth(56, fit, 56)).toBe(fit);
  });

  it.each([
    [NaN, 44],
    [Infinity, 44],
    [500, 360],
    [10, 44],
    [100.5, 101],
  ])("clamps %d to %d", (value, out) => expect(clampWidth(value, 44, 360)).toBe(out));

  it("five refs show two badges and three hidden ones", () => {
    const { shown, hidden } = splitRefs(["a", "b", "c", "d", "e"].map((name) => ({ name })));
    expect(shown.map((r) => r.name)).toEqual(["a", "b"]);
    expect(hidden.map((r) => r.name).join(", ")).toBe("c, d, e");
  });

  it("compact columns drop author and age", () => {
    expect(graphGridColumns(56, 124, true)).toBe("56px minmax(0, 1fr) 68px");
    expect(graphGridColumns(56, 124, false)).toBe("56px minmax(0, 1fr) 124px 68px 74px");
  });
});
