import { describe, expect, it } from "vitest";
import { autoScrollStep, movedBeyondThreshold, rowAtOffset } from "./dragGeometry";

describe("drag geometry", () => {
  it("a move of 4 px or less is not a drag", () => {
    expect(movedBeyondThreshold(3, 2.6)).toBe(false);
    expect(movedBeyondThreshold(3, 3)).toBe(true);
  });

  it("the pointer row is clamped to the rows", () => {
    expect(rowAtOffset(-10, 10)).toBe(0);
    expect(rowAtOffset(74, 10)).toBe(2);
    expect(rowAtOffset(9999, 10)).toBe(9);
  });

  it.each([
    [300, 0],
    [100 + 23, -4],
    [100, -14],
    [80, -26],
    [499, 13],
    [500 - 20, 4],
  ])("pointer at %i scrolls by %i", (y, step) => {
    expect(autoScrollStep(y, 100, 500)).toBe(step);
  });
});
