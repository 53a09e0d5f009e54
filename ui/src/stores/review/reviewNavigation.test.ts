import { describe, expect, it } from "vitest";
import { moduleCardTarget, nextUnreviewedPath } from "./reviewNavigation";
import { fileEntry } from "./testEntries";

const R = { review_state: "Reviewed" } as const;
const files = [fileEntry("a/1", R), fileEntry("a/2"), fileEntry("b/3", R), fileEntry("b/4"), fileEntry("c/5", R)];

describe("nextUnreviewedPath", () => {
  it.each([
    ["b/3", "b/4"], // below first
    ["b/4", "a/2"], // wraps to the top
    ["a/2", "b/4"],
    ["gone", "a/2"], // not listed: from the first entry
  ])("after %s comes %s", (path, next) => expect(nextUnreviewedPath(files, path)).toBe(next));

  it("keeps the selection when the file was the last unreviewed one", () => {
    expect(nextUnreviewedPath([fileEntry("x", R), fileEntry("y")], "y")).toBeNull();
  });
});

describe("moduleCardTarget", () => {
  it.each([
    ["a", "a/2"],
    ["c", "c/5"], // all reviewed: the module's first file
    ["zz", null],
  ])("module %s opens %s", (m, path) => expect(moduleCardTarget(files, m)).toBe(path));
});
