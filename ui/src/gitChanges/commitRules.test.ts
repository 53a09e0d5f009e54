import { describe, expect, it } from "vitest";
import type { UnsavedFile } from "../stores/leaveRule";
import { commitAllowed, commitRefusal, committedMessage, discardFileQuestion } from "./commitRules";

describe("commitAllowed", () => {
  it.each([
    { busy: false, message: "fix", stagedCount: 1, amend: false, allowed: true },
    { busy: false, message: "fix", stagedCount: 0, amend: false, allowed: false },
    { busy: false, message: "fix", stagedCount: 0, amend: true, allowed: true },
    { busy: false, message: "  \n ", stagedCount: 2, amend: true, allowed: false },
    { busy: true, message: "fix", stagedCount: 2, amend: false, allowed: false },
  ])("busy=$busy message=$message staged=$stagedCount amend=$amend → $allowed", ({ allowed, ...s }) => {
    expect(commitAllowed(s)).toBe(allowed);
  });
});

describe("commitRefusal", () => {
  it.each([
    { busy: false, stagedCount: 1, amend: false, says: null },
    { busy: false, stagedCount: 0, amend: false, says: "Nothing staged to commit: stage changes first, or amend HEAD" },
    { busy: false, stagedCount: 0, amend: true, says: null },
    { busy: true, stagedCount: 0, amend: false, says: null },
  ])("busy=$busy staged=$stagedCount amend=$amend → $says", ({ says, ...s }) => {
    expect(commitRefusal(s)).toBe(says);
  });
});

describe("git panel texts", () => {
  it.each<[string, UnsavedFile["place"][], string]>([
    ["nothing unsaved", [], 'Discard changes in "src/a b.ts"?'],
    ["the review's edit", ["review"], 'Discard changes in "src/a b.ts" and your unsaved edit of it in the review?'],
    [
      "the review's edit and a tab's",
      ["editor", "review"],
      'Discard changes in "src/a b.ts" and your unsaved edit of it in the review and in the code editor?',
    ],
  ])("the discard question with %s", (_what, places, question) => {
    const unsaved = places.map((place) => ({ workspaceId: "w", path: "src/a b.ts", place }));
    expect(discardFileQuestion("src/a b.ts", unsaved)).toBe(question);
  });
  it("names the commit by its first seven characters", () => {
    expect(committedMessage("0123456789abcdef0123456789abcdef01234567")).toBe("Committed 0123456");
  });
});
