import { describe, expect, it } from "vitest";
import { isAtOrBelow, rebasePath } from "./pathBelow";

describe("paths below a folder", () => {
  it.each([
    ["src", "src", true],
    ["src/a.ts", "src", true],
    ["src/deep/a.ts", "src", true],
    ["srcx/a.ts", "src", false],
    ["sr", "src", false],
  ])("%s lies at or below %s: %s", (path, base, below) => {
    expect(isAtOrBelow(path, base)).toBe(below);
  });

  it.each([
    ["src", "lib"],
    ["src/a.ts", "lib/a.ts"],
    ["srcx/a.ts", "srcx/a.ts"],
    ["other", "other"],
  ])("moving src to lib takes %s to %s", (path, moved) => {
    expect(rebasePath(path, "src", "lib")).toBe(moved);
  });
});
