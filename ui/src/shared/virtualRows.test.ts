import { describe, expect, it } from "vitest";
import { scrollToRevealRow, virtualRowWindow } from "./virtualRows";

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
