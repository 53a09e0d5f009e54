import { describe, expect, it } from "vitest";
import {
  applySelectionClick,
  arrowTarget,
  dragSelection,
  onlyNarrowedSince,
  orderedSelection,
  pruneSelection,
  removeUnder,
  type TreeSelection,
} from "./treeSelection";

const visible = ["a", "b", "c", "d", "e"];
const sel = (selected: string[], anchor: string | null): TreeSelection => ({ selected, anchor });

describe("applySelectionClick", () => {
  it.each<[string, TreeSelection, string, boolean, boolean, TreeSelection]>([
    ["plain click selects alone", sel(["a", "b"], "a"), "d", false, false, sel(["d"], "d")],
    ["shift ranges from the anchor, keeping it", sel(["b"], "b"), "d", false, true, sel(["b", "c", "d"], "b")],
    ["shift upwards", sel(["d"], "d"), "b", false, true, sel(["b", "c", "d"], "d")],
    ["mod+shift adds the range", sel(["a", "e"], "c"), "d", true, true, sel(["a", "e", "c", "d"], "c")],
    ["shift with a hidden anchor selects just the row", sel(["x"], "x"), "c", false, true, sel(["c"], "c")],
    ["shift on a hidden row selects it alone", sel(["a"], "a"), "hidden", false, true, sel(["hidden"], "hidden")],
    ["mod adds and anchors", sel(["a"], "a"), "c", true, false, sel(["a", "c"], "c")],
    ["mod removes a non-anchor, anchor stays", sel(["a", "c", "e"], "e"), "c", true, false, sel(["a", "e"], "e")],
    [
      "mod on the anchor falls back to the latest added",
      sel(["a", "e", "c"], "c"),
      "c",
      true,
      false,
      sel(["a", "e"], "e"),
    ],
    ["mod on the last one empties it", sel(["c"], "c"), "c", true, false, sel([], null)],
  ])("%s", (_name, before, path, toggle, range, after) => {
    expect(applySelectionClick(before, visible, path, toggle, range)).toEqual(after);
  });

  it("ranges from the latest added path after the anchor was removed", () => {
    let s = sel(["b"], "b");
    s = applySelectionClick(s, visible, "e", true, false);
    s = applySelectionClick(s, visible, "e", true, false);
    expect(applySelectionClick(s, visible, "d", false, true)).toEqual(sel(["b", "c", "d"], "b"));
  });
});

describe("selection helpers", () => {
  it("orders visible paths by row, then hidden ones by when they were added", () => {
    expect(orderedSelection(sel(["z", "d", "y", "a"], "a"), visible)).toEqual(["a", "d", "z", "y"]);
  });

  it("prunes vanished paths and moves the anchor to the latest remaining one", () => {
    expect(pruneSelection(sel(["a", "b", "c"], "c"), (p) => p !== "c")).toEqual(sel(["a", "b"], "b"));
    const same = sel(["a"], "a");
    expect(pruneSelection(same, () => true)).toBe(same);
  });

  it.each([
    ["unchanged", ["a", "b"], ["a", "b"], true],
    ["pruned by the tree", ["a", "b"], ["b"], true],
    ["emptied", ["a"], [], true],
    ["another row chosen", ["a"], ["c"], false],
    ["a row added", ["a"], ["a", "c"], false],
  ])("tells whether a selection was only narrowed since: %s", (_, before, now, narrowed) => {
    expect(onlyNarrowedSince(sel(now, null), sel(before, null))).toBe(narrowed);
  });

  it("removes paths equal to or below deleted roots only", () => {
    expect(removeUnder(sel(["src", "src/a.ts", "srcx", "b"], "b"), ["src"])).toEqual(sel(["srcx", "b"], "b"));
  });

  it("drags a range from the anchor row, joined with the base when additive", () => {
    expect(dragSelection(visible, 3, 1, [])).toEqual(sel(["b", "c", "d"], "d"));
    expect(dragSelection(visible, 0, 1, ["e", "a"])).toEqual(sel(["e", "a", "b"], "a"));
  });

  it.each([
    [null, null, true, 0],
    [null, null, false, 4],
    ["c", null, true, 3],
    ["e", null, true, 4],
    ["a", null, false, 0],
    ["gone", "b", false, 0],
  ])("arrow from cursor %s anchor %s down=%s goes to row %i", (cursor, anchor, down, row) => {
    expect(arrowTarget(visible, cursor, anchor, down)).toBe(row);
  });
});
