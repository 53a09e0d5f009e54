import { describe, expect, it } from "vitest";
import {
  offsetRowWindow,
  rowOffsets,
  scrollToRevealOffsetRow,
  scrollToRevealRow,
  virtualRowWindow,
} from "./virtualRows";

describe("virtual rows", () => {
  it("builds only the rows in view plus the overscan", () => {
    expect(virtualRowWindow(0, 600, 25, 15000, 16)).toEqual({ start: 0, end: 40 });
    expect(virtualRowWindow(25 * 1000, 600, 25, 15000, 16)).toEqual({ start: 984, end: 1040 });
    expect(virtualRowWindow(25 * 14990, 600, 25, 15000, 16)).toEqual({ start: 14974, end: 15000 });
    expect(virtualRowWindow(0, 600, 25, 0, 16)).toEqual({ start: 0, end: 0 });
  });

  it("scrolls a row into view only when it is outside", () => {
    expect(scrollToRevealRow(100, 200, 25, 2)).toBe(50);
    expect(scrollToRevealRow(100, 200, 25, 12)).toBe(125);
    expect(scrollToRevealRow(100, 200, 25, 5)).toBeNull();
  });
});

describe("rows of differing heights", () => {
  // A heading of 26 px, then rows of 44 px: tops 0, 26, 70, 114, ...
  const offsets = rowOffsets([26, ...Array<number>(99).fill(44)]);

  it("places each row below the one before", () => {
    expect(offsets.slice(0, 4)).toEqual([0, 26, 70, 114]);
    expect(offsets.at(-1)).toBe(26 + 99 * 44);
    expect(rowOffsets([])).toEqual([0]);
  });

  it.each([
    ["the top, no overscan", 0, 100, 0, { start: 0, end: 3 }],
    ["a row cut by the top edge is in view", 30, 44, 0, { start: 1, end: 3 }],
    ["overscan each side", 26 + 50 * 44, 440, 5, { start: 46, end: 67 }],
    ["the end", 100000, 440, 2, { start: 97, end: 100 }],
    ["a negative scroll (rubber band)", -40, 100, 0, { start: 0, end: 3 }],
  ])("builds the rows in view: %s", (_name, scrollTop, height, overscan, expected) => {
    expect(offsetRowWindow(offsets, scrollTop, height, overscan)).toEqual(expected);
  });

  it("builds nothing of an empty list", () => {
    expect(offsetRowWindow([0], 0, 500, 4)).toEqual({ start: 0, end: 0 });
  });

  it.each([
    ["above the view: to its top", 500, 200, 2, 70],
    ["below the view: its bottom to the view's", 0, 200, 10, 26 + 10 * 44 - 200],
    ["in view: stays", 0, 200, 1, null],
  ])("scrolls a row into view: %s", (_name, scrollTop, height, index, expected) => {
    expect(scrollToRevealOffsetRow(offsets, scrollTop, height, index)).toBe(expected);
  });
});
