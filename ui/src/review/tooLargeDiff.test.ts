import { describe, expect, it } from "vitest";
import { sizeText, tooLargeText } from "./tooLargeDiff";

const limit = 12 * 1024 * 1024;

describe("the text of a diff too large to show", () => {
  it.each([
    ["a new file", { old_size: 0, new_size: 62_914_560, old_lines: 0, new_lines: 983_040 }, "60.0 MB", "983,040 lines"],
    [
      "a changed file",
      { old_size: 2_000, new_size: limit + 1, old_lines: 40, new_lines: 196_609 },
      "1 KB → 12.0 MB",
      "40 → 196,609 lines",
    ],
    ["a deleted file", { old_size: 14_000_000, new_size: 0, old_lines: 10, new_lines: 0 }, "13.3 MB", "10 lines"],
    ["uncounted lines", { old_size: 0, new_size: 14_000_000, old_lines: 0, new_lines: null }, "13.3 MB", null],
  ])("names the size and lines of %s", (_, sizes, size, lines) => {
    expect(tooLargeText({ limit_bytes: limit, ...sizes })).toEqual({ size, limit: "12.0 MB", lines });
  });

  it("never rounds a size up past what it is", () => {
    expect(sizeText(limit - 1)).toBe("11.9 MB");
    expect(sizeText(2_047)).toBe("1 KB");
  });
});
