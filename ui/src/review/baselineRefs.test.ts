import { describe, expect, it } from "vitest";
import {
  baselineButtonText,
  baselineOnEnter,
  baselineRefList,
  filterBaselineRefs,
  freeBaselineRef,
  hunkActionsAllowed,
} from "./baselineRefs";
import type { GitRefOption } from "../api/wire";

const refs: GitRefOption[] = [
  { name: "HEAD", label: "HEAD (Working Tree)", kind: "Head", short_sha: "1234567" },
  { name: "HEAD~1", label: "HEAD~1 (Previous Commit)", kind: "Head", short_sha: "abcdef0" },
  { name: "main", label: "main", kind: "LocalBranch", short_sha: "1234567" },
];

describe("baseline picker", () => {
  it("offers HEAD alone, without a hash, when the daemon lists no refs", () => {
    const list = baselineRefList([]);
    expect(list.map((r) => r.label)).toEqual(["HEAD (Working Tree)"]);
    expect(baselineButtonText(list, "HEAD")).toBe("HEAD (Working Tree)");
  });

  it.each([
    ["HEAD", "HEAD (Working Tree) (1234567)"],
    ["v1.0", "v1.0"],
  ])("button for %s reads %s", (baseline, text) => expect(baselineButtonText(refs, baseline)).toBe(text));

  it.each([
    ["", ["HEAD", "HEAD~1", "main"], null],
    ["MAIN", ["main"], null],
    ["mai", ["main"], "mai"],
    ["abcdef", ["HEAD~1"], "abcdef"],
    [" nothing ", [], "nothing"],
  ])("filter %j lists %j and offers %j", (filter, names, free) => {
    expect(filterBaselineRefs(refs, filter).map((r) => r.name)).toEqual(names);
    expect(freeBaselineRef(refs, filter)).toBe(free);
  });

  it.each([
    ["", "HEAD"],
    ["prev", "HEAD~1"],
    ["  feature/x ", "feature/x"],
    ["   ", "HEAD"],
  ])("Enter with %j picks %s", (filter, choice) => expect(baselineOnEnter(refs, filter)).toBe(choice));

  it("Enter with nothing listed and nothing typed picks nothing", () => {
    expect(baselineOnEnter([], "  ")).toBeNull();
  });

  it.each([
    ["HEAD", true],
    ["HEAD~1", false],
    ["head", false],
    ["main", false],
  ])("hunk actions against %s: %s", (b, allowed) => expect(hunkActionsAllowed(b)).toBe(allowed));
});
