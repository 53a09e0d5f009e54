import { describe, expect, it } from "vitest";
import type { GitChangedFile } from "../api/wire";
import { countOf, uncommittedFileCount } from "./graphCounts";

const file = (path: string, staged: boolean, old_path: string | null = null): GitChangedFile => ({
  path,
  old_path,
  status: "Modified",
  additions: 1,
  deletions: 0,
  staged,
  not_present: null,
});

describe("the graph's counts", () => {
  it.each([
    ["nothing", [], [], 0],
    ["a file staged and changed again", [file("a", true)], [file("a", false)], 1],
    ["a staged rename changed again", [file("b", true, "a")], [file("b", false)], 1],
    ["two files on the two sides", [file("a", true)], [file("b", false), file("c", false)], 3],
  ])("%s", (_, staged, unstaged, count) => {
    expect(uncommittedFileCount({ staged, unstaged })).toBe(count);
  });

  it("says one commit, and more commits", () => {
    expect([0, 1, 2].map((n) => countOf(n, "commit", "commits"))).toEqual(["0 commits", "1 commit", "2 commits"]);
  });
});
