import { describe, expect, it } from "vitest";
import { placeMenu } from "./menuPlacement";

describe("menu placement", () => {
  it.each([
    [100, 100, 210, 300, { left: 100, top: 100 }],
    [1270, 790, 210, 300, { left: 1280 - 210 - 8, top: 800 - 300 - 8 }],
    [1270, 790, 0, 0, { left: 1280 - 220 - 8, top: 800 - 280 - 8 }],
    [2, 3, 210, 300, { left: 8, top: 8 }],
  ])("a menu at (%i, %i) of %ix%i stays 8 px inside a 1280x800 window", (x, y, w, h, pos) => {
    expect(placeMenu(x, y, w, h, 1280, 800)).toEqual(pos);
  });
});
