import { describe, expect, it } from "vitest";
import {
  activeHunkId,
  hunkLine,
  lastNoteLine,
  noteLineFromInput,
  noteLineRefusal,
  pendingFileNote,
  pendingHunkNote,
} from "./pendingNote";
import type { DiffLine } from "../api/wire";

const line = (kind: DiffLine["kind"], content: string): DiffLine => ({
  kind,
  content,
  old_lineno: null,
  new_lineno: null,
});

describe("pending notes", () => {
  it("takes the first five changed lines of a hunk, never context", () => {
    const lines = [
      line("Context", "ctx"),
      line("Deletion", "old"),
      ...Array.from({ length: 8 }, (_, i) => line("Addition", `new ${i}`)),
    ];
    expect(pendingHunkNote({ new_start: 7, hunk_hash: "hh", lines })).toEqual({
      lineNumber: 7,
      hunkHash: "hh",
      codeSnippet: "-old\n+new 0\n+new 1\n+new 2\n+new 3",
      body: "",
    });
  });

  it("notes a hunk at the top of a file on line 1", () => {
    expect(hunkLine({ new_start: 0 })).toBe(1);
  });

  it.each([
    ["cursor and selection", { line: 9 }, { selectedText: "sel" }, [{ new_start: 4 }], 9, "sel"],
    ["no cursor: first hunk", null, null, [{ new_start: 4 }, { new_start: 20 }], 4, ""],
    ["no cursor: first hunk at the top", null, null, [{ new_start: 0 }], 1, ""],
    ["no cursor, no hunks", null, null, [], 1, ""],
  ])("file note with %s", (_, cursor, selection, hunks, lineNumber, snippet) => {
    const diff = { hunks: hunks.map((h) => ({ ...h, lines: [] })) } as never;
    expect(pendingFileNote(diff, cursor, selection)).toEqual({
      lineNumber,
      hunkHash: null,
      codeSnippet: snippet,
      body: "",
    });
  });

  it.each([
    ["12", 12],
    ["1", 1],
    ["0", 1],
    ["-4", 1],
    ["", 1],
    ["abc", 1],
    ["3.7", 3],
  ])("line field %j gives %i", (text, n) => expect(noteLineFromInput(text)).toBe(n));
});

describe("activeHunkId", () => {
  const hunks = [{ id: "a#0" }, { id: "a#1" }];
  it.each([
    [null, "a#0"],
    ["a#1", "a#1"],
    ["b#1", "a#0"], // a hunk of another file
  ])("chosen %s shows %s", (chosen, active) => expect(activeHunkId(hunks, chosen)).toBe(active));
  it("has none without hunks", () => expect(activeHunkId([], "a#0")).toBeNull());
});

describe("a note's last line", () => {
  // As the daemon counts them: a final line feed ends the last line; an empty file has line 1.
  it.each([
    ["", 1],
    ["a", 1],
    ["a\n", 1],
    ["a\nb", 2],
    ["a\r\nb\r\n", 2],
    ["\n\n", 2],
  ])("of %j is %i", (text, last) => expect(lastNoteLine(text)).toBe(last));

  it.each([
    [490, 490, null],
    [491, 490, "Line 491 is beyond the end of the file (490 lines)."],
    [2, 1, "Line 2 is beyond the end of the file (1 line)."],
    [99999, null, null],
  ])("line %i of %s lines: %s", (line, last, refusal) => expect(noteLineRefusal(line, last)).toBe(refusal));
});
