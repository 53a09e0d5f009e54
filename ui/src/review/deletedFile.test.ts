import { describe, expect, it } from "vitest";
import type { DiffHunk } from "../api/wire";
import { fileAgeText, hunkLabelLine, isDeletedFile } from "./deletedFile";

const hunk = (old_start: number, old_lines: number, new_start: number, new_lines: number) =>
  ({ old_start, old_lines, new_start, new_lines }) as DiffHunk;

describe("a deleted file in review", () => {
  it.each<[string, "Deleted" | "Modified" | "Added", boolean, DiffHunk[], boolean]>([
    ["a deleted text file", "Deleted", false, [hunk(1, 4, 0, 0)], true],
    ["a deleted binary file", "Deleted", true, [], true],
    ["a renamed file's old path", "Deleted", false, [hunk(1, 3, 0, 0)], true],
    [
      "a file whose type changed (its new kind's text is added)",
      "Deleted",
      false,
      [hunk(1, 1, 0, 0), hunk(0, 0, 1, 1)],
      false,
    ],
    ["a file emptied but kept", "Modified", false, [hunk(1, 4, 0, 0)], false],
    ["an added file", "Added", false, [hunk(0, 0, 1, 3)], false],
  ])("%s", (_name, status, binary, hunks, deleted) => {
    expect(isDeletedFile({ status }, { is_binary: binary, hunks })).toBe(deleted);
  });

  it("names a hunk by its old lines when it has no new ones at the top", () => {
    expect(hunkLabelLine(hunk(1, 4, 0, 0))).toBe(1);
    expect(hunkLabelLine(hunk(12, 2, 11, 0))).toBe(11);
    expect(hunkLabelLine(hunk(5, 1, 5, 2))).toBe(5);
    expect(hunkLabelLine(hunk(0, 0, 1, 3))).toBe(1);
  });

  it("shows no date from a zero time", () => {
    const now = Date.UTC(2026, 11, 15);
    expect(fileAgeText({ status: "Deleted", modified_ms: 0 }, now)).toBe("deleted");
    expect(fileAgeText({ status: "Modified", modified_ms: 0 }, now)).toBeNull();
    expect(fileAgeText({ status: "Modified", modified_ms: now - 120_000 }, now)).toBe("2m ago");
  });
});
