import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { addedLines, applyHunks, linesWithFeeds } from "./hunkPlacement";

/** What `git apply` makes of the patch on the text: the text it writes, or null when it refuses. */
function gitApply(text: string, patch: string): string | null {
  const dir = mkdtempSync(join(tmpdir(), "hunk-placement-"));
  try {
    writeFileSync(join(dir, "f.txt"), text);
    writeFileSync(join(dir, "p.diff"), `diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n${patch}`);
    const run = spawnSync("git", ["apply", "p.diff"], { cwd: dir, encoding: "utf8" });
    return run.status === 0 ? readFileSync(join(dir, "f.txt"), "utf8") : null;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const numbered = (from: number, to: number, end = "\n") =>
  Array.from({ length: to - from + 1 }, (_, i) => `l${from + i}${end}`).join("");
// Lines 5 to 7 of twelve come back as "L6" in place of "l6".
const middle = "@@ -4,6 +4,6 @@\n l4\n l5\n-l6\n+L6\n l7\n l8\n l9\n";

describe("applyHunks places a hunk as git apply does", () => {
  it.each([
    ["where it names", numbered(1, 12), middle, true],
    ["below lines added above it", "new a\nnew b\nnew c\n" + numbered(1, 12), middle, true],
    ["above lines removed above it", numbered(3, 12), middle, true],
    ["nowhere once a context line changed", numbered(1, 4) + "l5 edited\n" + numbered(6, 12), middle, false],
    [
      "at the nearer of two places that fit",
      numbered(1, 12) + numbered(1, 12),
      "@@ -16,6 +16,6 @@\n l4\n l5\n-l6\n+L6\n l7\n l8\n l9\n",
      true,
    ],
    [
      "in a file with carriage returns",
      numbered(1, 12, "\r\n"),
      "@@ -4,6 +4,6 @@\n l4\r\n l5\r\n-l6\r\n+L6\r\n l7\r\n l8\r\n l9\r\n",
      true,
    ],
    [
      "at an end without a line feed",
      "a\nb\nc",
      "@@ -1,3 +1,3 @@\n a\n b\n-c\n\\ No newline at end of file\n+C\n\\ No newline at end of file\n",
      true,
    ],
    ["anchored at the end", numbered(1, 12) + "tail\n", "@@ -10,3 +10,4 @@\n l10\n l11\n l12\n+l13\n", false],
    ["anchored at the end, where it is", numbered(1, 12), "@@ -10,3 +10,4 @@\n l10\n l11\n l12\n+l13\n", true],
    ["anchored at the start", "head\n" + numbered(1, 12), "@@ -1,3 +1,4 @@\n+l0\n l1\n l2\n l3\n", false],
    ["into an empty file", "", "@@ -0,0 +1,2 @@\n+a\n+b\n", true],
    ["not into a file with text", "x\n", "@@ -0,0 +1,2 @@\n+a\n+b\n", false],
    [
      "as two hunks, each placed",
      "top\n" + numbered(1, 30),
      "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+L5\n l6\n l7\n l8\n@@ -20,7 +20,7 @@\n l20\n l21\n l22\n-l23\n+L23\n l24\n l25\n l26\n",
      true,
    ],
  ])("%s", (_, text, patch, applies) => {
    const expected = gitApply(text, patch);
    expect(expected !== null).toBe(applies);
    expect(applyHunks(text, patch)).toBe(expected);
  });

  // The daemon's hunk texts leave out the carriage returns; the lines put back are the file's own.
  it("matches lines without their carriage returns and puts back the new side's own bytes", () => {
    const hunk = "@@ -4,6 +4,6 @@\n l4\n l5\n-l6\n+L6 \u00fc\n l7\n l8\n l9\n";
    const discarded = numbered(1, 12, "\r\n");
    const before = discarded.replace("l6\r\n", "L6 \u00fc\r\n");
    const agentEdited = "top\r\n" + discarded.replace("l11\r\n", "l11 by the agent\r\n");
    expect(applyHunks(agentEdited, hunk, before)).toBe("top\r\n" + before.replace("l11\r\n", "l11 by the agent\r\n"));
    expect(addedLines(hunk, before)).toBe("L6 \u00fc\r\n");
    // Without the text it was read from, the hunk's own lines.
    expect(applyHunks(numbered(1, 12), hunk)).toBe(gitApply(numbered(1, 12), hunk));
  });

  it("refuses a patch without hunks", () => {
    expect(applyHunks("a\n", "diff --git a/f b/f\n")).toBeNull();
  });
});

describe("the discarded lines", () => {
  it.each([
    ["the added lines as in the file", middle, "L6\n"],
    [
      "the last line without its feed",
      "@@ -1 +1 @@\n-c\n\\ No newline at end of file\n+C\n\\ No newline at end of file\n",
      "C",
    ],
    ["the patch when it only removed lines", "@@ -1,2 +1 @@\n a\n-b\n", "@@ -1,2 +1 @@\n a\n-b\n"],
  ])("%s", (_, patch, lines) => {
    expect(addedLines(patch)).toBe(lines);
  });

  it("splits text into lines that keep their feeds", () => {
    expect(linesWithFeeds("a\r\nb\n\nc")).toEqual(["a\r\n", "b\n", "\n", "c"]);
    expect(linesWithFeeds("")).toEqual([]);
  });
});
