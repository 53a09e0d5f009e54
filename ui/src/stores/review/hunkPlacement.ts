// A hunk's patch put into a file's text as `git apply` puts it: where its pre-image (context and
// removed lines) is found, searching outward from the line it names, anchored at the start or the
// end where git anchors it. The daemon's hunk texts leave out a carriage return before a line
// feed, so lines are matched without it, and the lines put in are taken, byte for byte, from the
// text the hunk's new side was read from. Pure functions: the undo of a discard uses them to bring
// the discarded lines back into text that changed since.

interface PatchLine {
  kind: " " | "-" | "+";
  /** The line with its line feed, or without it where "\ No newline at end of file" follows. */
  text: string;
}

interface PatchHunk {
  oldStart: number;
  newStart: number;
  lines: PatchLine[];
}

const hunkHeader = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** Splits text into lines that keep their line feeds (the last one may lack it). */
export function linesWithFeeds(text: string): string[] {
  const lines: string[] = [];
  let start = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", start)) {
    lines.push(text.slice(start, at + 1));
    start = at + 1;
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

/** The hunks of a one-file patch; the header lines before the first "@@" are skipped. */
export function parseHunks(patch: string): PatchHunk[] {
  const hunks: PatchHunk[] = [];
  let current: PatchHunk | null = null;
  for (const raw of linesWithFeeds(patch)) {
    const header = hunkHeader.exec(raw);
    if (header) {
      current = { oldStart: Number(header[1]), newStart: Number(header[2]), lines: [] };
      hunks.push(current);
      continue;
    }
    if (current === null) continue;
    const mark = raw[0];
    if (mark === "\\") {
      const last = current.lines.at(-1);
      if (last?.text.endsWith("\n")) last.text = last.text.slice(0, -1);
    } else if (mark === " " || mark === "-" || mark === "+") {
      current.lines.push({ kind: mark, text: raw.slice(1) });
    }
  }
  return hunks;
}

/** A line as the daemon's hunk texts write it: without a carriage return before its line feed. */
const withoutCr = (line: string) => (line.endsWith("\r\n") ? `${line.slice(0, -2)}\n` : line);

type Side = "old" | "new";
const onSide = (side: Side) => (l: PatchLine) => l.kind === " " || l.kind === (side === "old" ? "-" : "+");

/** Where `git apply` would place the hunk's side in `target`: the 0-based line it starts at, or null. */
function findPosition(
  target: readonly string[],
  hunk: PatchHunk,
  side: Side,
  hint: number,
  minLine: number,
): number | null {
  const pre = hunk.lines.filter(onSide(side)).map((l) => withoutCr(l.text));
  let trailing = 0;
  for (const l of hunk.lines) trailing = l.kind === " " ? trailing + 1 : 0;
  const nr = target.length;
  if (pre.length > nr) return null;
  const matchBeginning = (side === "old" ? hunk.oldStart : hunk.newStart) <= 1;
  const matchEnd = trailing === 0;
  const fits = (at: number) => {
    if (at < minLine || at + pre.length > nr) return false;
    if (matchBeginning && at !== 0) return false;
    if (matchEnd && at + pre.length !== nr) return false;
    return pre.every((line, k) => withoutCr(target[at + k]) === line);
  };
  let line = matchBeginning ? 0 : matchEnd ? nr - pre.length : hint;
  line = Math.min(line, nr);
  if (fits(line)) return line;
  for (let d = 1; d <= nr; d++) {
    if (line + d <= nr && fits(line + d)) return line + d;
    if (d <= line && fits(line - d)) return line - d;
  }
  return null;
}

/** The hunk's new side as the text it was read from holds it, byte for byte; its own lines else. */
function exactNewSide(hunk: PatchHunk, from: readonly string[] | null): string[] {
  const own = hunk.lines.filter(onSide("new")).map((l) => l.text);
  if (from === null) return own;
  const at = findPosition(from, hunk, "new", Math.max(0, hunk.newStart - 1), 0);
  return at === null ? own : from.slice(at, at + own.length);
}

/**
 * The text with the patch applied, every hunk placed as `git apply` places it (the search starts
 * at the line the hunk's new side names: the text it applies to has the changes before it); null
 * when some hunk fits nowhere, or the patch has none. The lines put in come from `newSideText`,
 * the text the patch's new side was read from, where it holds them.
 */
export function applyHunks(text: string, patch: string, newSideText?: string): string | null {
  const hunks = parseHunks(patch);
  if (hunks.length === 0) return null;
  const lines = linesWithFeeds(text);
  const from = newSideText === undefined ? null : linesWithFeeds(newSideText);
  const out: string[] = [];
  let copied = 0;
  for (const hunk of hunks) {
    const at = findPosition(lines, hunk, "old", Math.max(0, hunk.newStart - 1), copied);
    if (at === null) return null;
    out.push(...lines.slice(copied, at), ...exactNewSide(hunk, from));
    copied = at + hunk.lines.filter(onSide("old")).length;
  }
  out.push(...lines.slice(copied));
  return out.join("");
}

/** The lines the patch adds, as `newSideText` holds them; the patch itself when it only removes. */
export function addedLines(patch: string, newSideText?: string): string {
  const from = newSideText === undefined ? null : linesWithFeeds(newSideText);
  const added = parseHunks(patch).flatMap((h) => {
    const exact = exactNewSide(h, from);
    return h.lines.filter(onSide("new")).flatMap((l, i) => (l.kind === "+" ? [exact[i]] : []));
  });
  return added.length > 0 ? added.join("") : patch;
}
