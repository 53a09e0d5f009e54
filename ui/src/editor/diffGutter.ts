import type { FileDiffPayload } from "../api/wire";

/** Which new-file lines differ from the baseline, for the editor's gutter markers. */
export interface DiffGutter {
  addedLines: number[];
  modifiedLines: number[];
  deletedAnchorLines: number[];
  lineToHunkHash: Map<number, string>;
}

export function classifyDiffGutter(diff: FileDiffPayload | null | undefined): DiffGutter {
  const gutter: DiffGutter = { addedLines: [], modifiedLines: [], deletedAnchorLines: [], lineToHunkHash: new Map() };
  if (!diff || diff.is_binary) return gutter;

  for (const hunk of diff.hunks) {
    let line = Math.max(1, hunk.new_start);
    const lines = hunk.lines;
    let i = 0;
    while (i < lines.length) {
      if (lines[i].kind === "Context") {
        line = lines[i].new_lineno ?? line;
        i += 1;
        continue;
      }
      let deleted = 0;
      while (i < lines.length && lines[i].kind === "Deletion") {
        deleted += 1;
        i += 1;
      }
      const added: number[] = [];
      while (i < lines.length && lines[i].kind === "Addition") {
        const number = lines[i].new_lineno;
        if (number !== null && number !== undefined) {
          added.push(number);
          line = number;
          gutter.lineToHunkHash.set(number, hunk.hunk_hash);
        }
        i += 1;
      }
      const paired = Math.min(deleted, added.length);
      gutter.modifiedLines.push(...added.slice(0, paired));
      gutter.addedLines.push(...added.slice(paired));
      if (deleted > 0 && added.length === 0) {
        const anchor = Math.max(1, line);
        gutter.deletedAnchorLines.push(anchor);
        if (!gutter.lineToHunkHash.has(anchor)) gutter.lineToHunkHash.set(anchor, hunk.hunk_hash);
      }
    }
  }
  return gutter;
}
