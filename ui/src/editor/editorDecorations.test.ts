import { describe, expect, it } from "vitest";
import type { ReviewNote } from "../api/wire";
import { classifyDiffGutter } from "./diffGutter";
import { buildEditorDecorations, escapeMarkdown } from "./editorDecorations";

const note = (line: number, status: "Open" | "Resolved", body: string) =>
  ({ id: `${line}${status}`, file_path: "a.ts", line_number: line, status, body }) as ReviewNote;

describe("editor decorations", () => {
  it("shows the note glyph instead of the + on an annotated changed line", () => {
    const gutter = { ...classifyDiffGutter(null), addedLines: [3], modifiedLines: [5], deletedAnchorLines: [8] };
    const decorations = buildEditorDecorations(gutter, [
      note(5, "Resolved", "ok"),
      note(5, "Open", "fix"),
      note(9, "Resolved", "done"),
    ]);
    const summary = decorations.map((d) => [
      d.range.startLineNumber,
      d.options.linesDecorationsClassName,
      d.options.glyphMarginClassName,
    ]);
    expect(summary).toEqual([
      [3, "lurvik-gutter-diff-add", "lurvik-glyph-hover-add"],
      [5, "lurvik-gutter-diff-mod", undefined],
      [8, "lurvik-gutter-diff-del", "lurvik-glyph-hover-add"],
      [5, undefined, "lurvik-glyph-note-open"],
      [9, undefined, "lurvik-glyph-note-resolved"],
    ]);
    expect(decorations[3].options.glyphMarginHoverMessage).toEqual([
      { value: "**Resolved:** ok", isTrusted: false, supportHtml: false },
      { value: "**Open:** fix", isTrusted: false, supportHtml: false },
    ]);
  });

  it("escapes every Markdown and HTML mark of a note body", () => {
    const body = "<img src=x onerror=alert(1)> [click](javascript:alert(1)) **b** `c` # h";
    const escaped = escapeMarkdown(body);
    expect(escaped).toBe(
      "\\<img src=x onerror=alert\\(1\\)\\> \\[click\\]\\(javascript\\:alert\\(1\\)\\) \\*\\*b\\*\\* \\`c\\` \\# h",
    );
    expect(escaped.replace(/\\(.)/g, "$1")).toBe(body);
  });
});
