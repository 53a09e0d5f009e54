import { describe, expect, it } from "vitest";
import { groupReviewFiles, type ReviewGrouping } from "./groupReviewFiles";
import { fileEntry } from "../stores/review/testEntries";

const files = [
  fileEntry("a/x.ts", { category: "CoreCode", modified_ms: 100 }),
  fileEntry("b/y.md", { category: "Docs", modified_ms: 300, review_state: "Reviewed" }),
  fileEntry("a/z.test.ts", { category: "Tests", modified_ms: 300 }),
  fileEntry("c.json", { category: "Config", modified_ms: 200, review_state: "PartiallyReviewed" }),
];

const shape = (groups: ReturnType<typeof groupReviewFiles>) =>
  groups.map((g) => `${g.group}: ${g.entries.map((e) => e.path).join(" ")}`);

describe("groupReviewFiles", () => {
  it.each<[ReviewGrouping, boolean, string[]]>([
    ["module", false, ["a: a/x.ts a/z.test.ts", "b: b/y.md", "(root): c.json"]],
    ["module", true, ["a: a/x.ts a/z.test.ts", "(root): c.json"]],
    ["category", false, ["CoreCode: a/x.ts", "Docs: b/y.md", "Tests: a/z.test.ts", "Config: c.json"]],
    // Equal times (b/y.md, a/z.test.ts) keep the overview's order.
    ["recent", false, ["Most Recently Modified: b/y.md a/z.test.ts c.json a/x.ts"]],
    ["recent", true, ["Most Recently Modified: a/z.test.ts c.json a/x.ts"]],
  ])("%s, hide reviewed %s", (grouping, hide, expected) => {
    expect(shape(groupReviewFiles(files, grouping, hide))).toEqual(expected);
  });

  it.each<ReviewGrouping>(["module", "category", "recent"])("%s: no group when every file is hidden", (g) => {
    const reviewed = files.map((f) => ({ ...f, review_state: "Reviewed" as const }));
    expect(groupReviewFiles(reviewed, g, true)).toEqual([]);
  });

  it("leaves the overview's list untouched", () => {
    const before = files.map((f) => f.path);
    groupReviewFiles(files, "recent", false);
    expect(files.map((f) => f.path)).toEqual(before);
  });
});
