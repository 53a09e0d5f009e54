import type * as monaco from "./monaco";
import type { ReviewNote } from "../api/wire";
import type { DiffGutter } from "./diffGutter";

// Gutter change markers and review-note glyphs of one file, as one decoration set.

const markdownSpecials = /[\\`*_{}[\]()#+\-.!|<>~&:]/g;

/** Shows untrusted text literally inside Markdown: every mark that could format is escaped. */
export function escapeMarkdown(text: string): string {
  return text.replace(markdownSpecials, (mark) => `\\${mark}`);
}

const changeMarkers = [
  ["addedLines", "lurvik-gutter-diff-add", "Added line — click gutter to add review note"],
  ["modifiedLines", "lurvik-gutter-diff-mod", "Modified line — click gutter to add review note"],
  ["deletedAnchorLines", "lurvik-gutter-diff-del", "Deleted lines here — click gutter to add review note"],
] as const;

export function buildEditorDecorations(
  gutter: DiffGutter,
  notes: readonly ReviewNote[],
): monaco.editor.IModelDeltaDecoration[] {
  const notesByLine = new Map<number, ReviewNote[]>();
  for (const note of notes) {
    const line = notesByLine.get(note.line_number);
    if (line) line.push(note);
    else notesByLine.set(note.line_number, [note]);
  }
  const decorations: monaco.editor.IModelDeltaDecoration[] = [];
  const wholeLine = (line: number) => ({ startLineNumber: line, startColumn: 1, endLineNumber: line, endColumn: 1 });

  for (const [field, className, hover] of changeMarkers) {
    for (const line of gutter[field]) {
      decorations.push({
        range: wholeLine(line),
        options: {
          isWholeLine: true,
          linesDecorationsClassName: className,
          glyphMarginClassName: notesByLine.has(line) ? undefined : "lurvik-glyph-hover-add",
          glyphMarginHoverMessage: { value: hover },
        },
      });
    }
  }
  for (const [line, lineNotes] of notesByLine) {
    const open = lineNotes.some((note) => note.status === "Open");
    decorations.push({
      range: wholeLine(line),
      options: {
        isWholeLine: true,
        glyphMarginClassName: open ? "lurvik-glyph-note-open" : "lurvik-glyph-note-resolved",
        // Note bodies come from people and agents: shown as escaped text, never trusted.
        glyphMarginHoverMessage: lineNotes.map((note) => ({
          value: `**${note.status}:** ${escapeMarkdown(note.body)}`,
          isTrusted: false,
          supportHtml: false,
        })),
      },
    });
  }
  return decorations;
}
