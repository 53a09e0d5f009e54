import { describe, expect, it } from "vitest";
import {
  formatReviewProgress,
  moduleAdditionsPercent,
  moduleFullyReviewed,
  reviewProgressPercent,
} from "./reviewProgress";

describe("review progress", () => {
  it.each([
    [0, 0, 100, "0/0 hunks (100%)"],
    [0, 8, 0, "0/8 hunks (0%)"],
    [1, 8, 13, "1/8 hunks (13%)"], // 12.5 rounds up
    [1, 3, 33, "1/3 hunks (33%)"],
    [2, 3, 67, "2/3 hunks (67%)"],
    [199, 200, 100, "199/200 hunks (100%)"], // 99.5 rounds up
    [8, 8, 100, "8/8 hunks (100%)"],
  ])("%i of %i hunks is %i%%", (reviewed, total, percent, tail) => {
    const o = { reviewed_files: 1, total_files: 2, reviewed_hunks: reviewed, total_hunks: total };
    expect(reviewProgressPercent(o)).toBe(percent);
    expect(formatReviewProgress(o)).toBe(`1/2 files · ${tail}`);
  });

  it.each([
    [0, 0, 0],
    [3, 1, 75],
    [1, 2, 33],
    [5, 0, 100],
  ])("module bar with +%i -%i is %i%% additions", (additions, deletions, percent) => {
    expect(moduleAdditionsPercent({ additions, deletions })).toBe(percent);
  });

  it.each([
    [0, 0, false],
    [2, 3, false],
    [3, 3, true],
  ])("module with %i of %i hunks reviewed is done: %s", (reviewed, total, done) => {
    expect(moduleFullyReviewed({ reviewed_hunk_count: reviewed, hunk_count: total })).toBe(done);
  });
});
