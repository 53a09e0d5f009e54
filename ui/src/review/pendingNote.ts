import type { DiffHunk, FileDiffPayload } from "../api/wire";

/** A review note the user is writing and has not saved yet. */
export interface PendingNote {
  lineNumber: number;
  hunkHash: string | null;
  codeSnippet: string;
  body: string;
}

const snippetLineLimit = 5;

/** The line a hunk is revealed and noted at: its first new line, at least 1. */
export function hunkLine(hunk: Pick<DiffHunk, "new_start">): number {
  return Math.max(1, hunk.new_start);
}

/** The first changed lines of a hunk, marked "+" or "-"; context lines never appear. */
export function hunkNoteSnippet(hunk: Pick<DiffHunk, "lines">): string {
  return hunk.lines
    .filter((l) => l.kind !== "Context")
    .slice(0, snippetLineLimit)
    .map((l) => `${l.kind === "Addition" ? "+" : "-"}${l.content}`)
    .join("\n");
}

export function pendingHunkNote(hunk: Pick<DiffHunk, "new_start" | "lines" | "hunk_hash">): PendingNote {
  return { lineNumber: hunkLine(hunk), hunkHash: hunk.hunk_hash, codeSnippet: hunkNoteSnippet(hunk), body: "" };
}

export function pendingFileNote(
  diff: Pick<FileDiffPayload, "hunks">,
  cursor: { line: number } | null,
  selection: { selectedText: string } | null,
): PendingNote {
  const first = diff.hunks[0];
  const lineNumber = cursor ? cursor.line : first ? hunkLine(first) : 1;
  return { lineNumber, hunkHash: null, codeSnippet: selection?.selectedText ?? "", body: "" };
}

/** The line field's value: a number of at least 1; anything that is not a positive number counts as 1. */
export function noteLineFromInput(text: string): number {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) && text.trim() !== "" ? Math.max(1, n) : 1;
}

/** The chip shown active: the chosen hunk when the diff still has it, else the first. */
export function activeHunkId(hunks: readonly Pick<DiffHunk, "id">[], chosenId: string | null): string | null {
  if (chosenId !== null && hunks.some((h) => h.id === chosenId)) return chosenId;
  return hunks[0]?.id ?? null;
}

/** The file's last line as a note may name it (at least 1): a final line feed ends the last line. */
export function lastNoteLine(text: string): number {
  let feeds = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) feeds++;
  return Math.max(1, feeds + (text === "" || text.endsWith("\n") ? 0 : 1));
}

/** Why a note cannot go on the line, or null when it can. */
export function noteLineRefusal(line: number, lastLine: number | null): string | null {
  if (lastLine === null || line <= lastLine) return null;
  return `Line ${line} is beyond the end of the file (${lastLine} line${lastLine === 1 ? "" : "s"}).`;
}
