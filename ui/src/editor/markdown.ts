// A small, line-based Markdown reader for the preview: fences, headings 1-4, rules, one-line
// quotes, bulleted lists and paragraphs with inline code, bold text and links. Nothing else.

export type InlinePiece =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "link"; text: string; href: string };

export type MarkdownBlock =
  | { kind: "code"; label: string; code: string }
  | { kind: "heading"; level: 1 | 2 | 3 | 4; content: InlinePiece[] }
  | { kind: "rule" }
  | { kind: "quote"; content: InlinePiece[] }
  | { kind: "list"; items: InlinePiece[][] }
  | { kind: "paragraph"; content: InlinePiece[] };

const headingPattern = /^(#{1,4})\s+(.+)$/;
const rulePattern = /^[-*_]{3,}\s*$/;
const listItemPattern = /^\s*[-*+]\s+/;
const inlinePattern = /(`[^`]+`|\*\*[^*]+\*\*|\[[^\]]+\]\([^)]+\))/;
const linkPattern = /^\[([^\]]+)\]\(([^)]+)\)$/;
const openableProtocols = new Set(["http:", "https:", "mailto:"]);

/** The address a link may open, or null: only web and mail addresses ever become links. */
export function openableHref(target: string): string | null {
  try {
    const url = new URL(target);
    return openableProtocols.has(url.protocol) ? url.href : null;
  } catch {
    return null; // relative or malformed: not a link
  }
}

export function parseInline(text: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  for (const piece of text.split(inlinePattern)) {
    if (piece === "") continue;
    if (piece.length >= 2 && piece.startsWith("`") && piece.endsWith("`")) {
      pieces.push({ kind: "code", text: piece.slice(1, -1) });
    } else if (piece.length >= 4 && piece.startsWith("**") && piece.endsWith("**")) {
      pieces.push({ kind: "bold", text: piece.slice(2, -2) });
    } else {
      const link = linkPattern.exec(piece);
      if (link) {
        const href = openableHref(link[2]);
        pieces.push(href ? { kind: "link", text: link[1], href } : { kind: "text", text: link[1] });
      } else {
        pieces.push({ kind: "text", text: piece });
      }
    }
  }
  return pieces;
}

const isFence = (line: string) => line.trimStart().startsWith("```");

export function parseMarkdown(text: string): MarkdownBlock[] {
  const lines = text.split(/\r?\n/);
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isFence(line)) {
      const label = line.trim().slice(3).trim();
      const code: string[] = [];
      i += 1;
      while (i < lines.length && !isFence(lines[i])) code.push(lines[i++]);
      i += 1; // past the closing fence, or past the end
      blocks.push({ kind: "code", label, code: code.join("\n") });
      continue;
    }
    const heading = headingPattern.exec(line);
    if (heading) {
      const level = heading[1].length as 1 | 2 | 3 | 4;
      blocks.push({ kind: "heading", level, content: parseInline(heading[2]) });
    } else if (rulePattern.test(line)) {
      blocks.push({ kind: "rule" });
    } else if (line.trimStart().startsWith("> ")) {
      blocks.push({ kind: "quote", content: parseInline(line.trimStart().slice(2)) });
    } else if (listItemPattern.test(line)) {
      const items: InlinePiece[][] = [];
      while (i < lines.length && listItemPattern.test(lines[i])) {
        items.push(parseInline(lines[i].replace(listItemPattern, "")));
        i += 1;
      }
      blocks.push({ kind: "list", items });
      continue;
    } else if (line.trim() !== "") {
      blocks.push({ kind: "paragraph", content: parseInline(line) });
    }
    i += 1;
  }
  return blocks;
}
