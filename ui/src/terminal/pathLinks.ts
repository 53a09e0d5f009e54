// Finds file paths in one line of terminal output and resolves them against the
// workspace, so that compiler and test output can be clicked open.

export interface TerminalPathLink {
  /** Index of the link's first character in the line text. */
  startIndex: number;
  /** Characters of the matched text, including "file://" and a line/column suffix. */
  length: number;
  /** The path alone: no "file://", no line/column suffix, no trailing punctuation. */
  path: string;
  line: number | null;
}

const BOUNDARY = "(?:^|[\\s(\\['\"`])";
const LEAD = "(?:\\.\\.?\\/|\\/|[A-Za-z0-9_.@-]+\\/)";
// A file name with an extension, with an optional line and column.
const WITH_EXTENSION = new RegExp(
  `${BOUNDARY}((?:file:\\/\\/)?${LEAD}?[A-Za-z0-9_./@-]+\\.[A-Za-z0-9_+-]+(?::(\\d+)(?::(\\d+))?)?)`,
  "g",
);
// A path with a folder part and a required line number, with or without an extension.
const WITH_LINE = new RegExp(`${BOUNDARY}((?:file:\\/\\/)?${LEAD}[A-Za-z0-9_./@-]+:(\\d+)(?::(\\d+))?)`, "g");
const TRAILING_PUNCTUATION = /[.,;:'")\]>]+$/;
const ANY_LETTER = /[A-Za-z]/;

export function findTerminalPathLinks(text: string): TerminalPathLink[] {
  const links: TerminalPathLink[] = [];
  for (const pattern of [WITH_EXTENSION, WITH_LINE]) {
    pattern.lastIndex = 0;
    for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
      const linkText = match[1];
      const start = match.index + match[0].length - linkText.length;
      const line = match[2];
      const column = match[3];
      let path = linkText.startsWith("file://") ? linkText.slice(7) : linkText;
      if (line !== undefined) {
        const suffix = `:${line}${column !== undefined ? `:${column}` : ""}`;
        path = path.slice(0, path.length - suffix.length);
      }
      path = path.replace(TRAILING_PUNCTUATION, "");
      if (path === "" || path === "." || path === ".." || !ANY_LETTER.test(path)) continue;
      const end = start + linkText.length;
      if (links.some((l) => start < l.startIndex + l.length && l.startIndex < end)) continue;
      links.push({
        startIndex: start,
        length: linkText.length,
        path,
        line: line !== undefined ? Number.parseInt(line, 10) : null,
      });
    }
  }
  return links.sort((a, b) => a.startIndex - b.startIndex);
}

/** The workspace-relative path a printed path names, or null. Paths are resolved
 * against the workspace root and the file list only, never the shell's folder; a path
 * printed relative to a subfolder is found when exactly one listed file ends with it.
 * A backslash is a character of a name, never a separator. */
export function resolveTerminalLinkPath(rawPath: string, root: string, files: readonly string[]): string | null {
  let p = rawPath.startsWith("file://") ? rawPath.slice(7) : rawPath;
  p = p.trim();
  if (p === "") return null;
  const r = root.replace(/\/$/, "");
  if (r !== "" && p.startsWith(`${r}/`)) {
    p = p.slice(r.length + 1);
  } else {
    if (p.startsWith("./")) p = p.slice(2);
    if (p.startsWith("a/") || p.startsWith("b/")) p = p.slice(2);
  }
  if (p.startsWith("/")) return null;
  if (files.length === 0 || files.includes(p)) return p;
  const suffix = `/${p}`;
  const candidates = files.filter((f) => f.endsWith(suffix));
  return candidates.length === 1 ? candidates[0] : null;
}
