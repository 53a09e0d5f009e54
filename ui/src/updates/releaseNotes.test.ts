import { describe, expect, it } from "vitest";
import { parseReleaseNotes } from "./releaseNotes";

describe("parseReleaseNotes", () => {
  it.each([
    ["absent notes", undefined, { heading: null, items: [], paragraphs: [] }],
    ["blank notes", "  \n ", { heading: null, items: [], paragraphs: [] }],
    [
      "a heading, a list with an empty item, a paragraph repeating the heading",
      "<h2>Lurvik 0.6</h2><ul><li>Faster   review\n   diffs</li><li>  </li></ul><p>Lurvik 0.6</p><p>Thanks for testing.</p>",
      { heading: "Lurvik 0.6", items: ["Faster review diffs"], paragraphs: ["Thanks for testing."] },
    ],
    [
      "plain text lines",
      "First line\nSecond line\n\n  Third line  ",
      { heading: null, items: [], paragraphs: ["First line", "Second line", "Third line"] },
    ],
    [
      "bold text only inside a list item",
      "<ul><li><b>Fixed</b> crash</li></ul>",
      { heading: null, items: ["Fixed crash"], paragraphs: [] },
    ],
    [
      "the first bold outside a list",
      "<li><strong>in list</strong></li><p><strong>Highlights</strong> of this release</p>",
      { heading: "Highlights", items: ["in list"], paragraphs: ["Highlights of this release"] },
    ],
    [
      "text in no paragraph, cut at line breaks",
      "<div>one</div>\n<div>two</div>",
      { heading: null, items: [], paragraphs: ["one", "two"] },
    ],
  ])("%s", (_name, notes, expected) => {
    expect(parseReleaseNotes(notes)).toEqual(expected);
  });

  it("keeps only text: scripts, styles and handlers never reach the result or run", () => {
    const marker = { ran: false };
    (globalThis as Record<string, unknown>).__notesMarker = marker;
    const notes = parseReleaseNotes(
      '<script>__notesMarker.ran = true</script><style>p{}</style><noscript>nojs</noscript><p>Safe <img src=x onerror="__notesMarker.ran = true">text</p>',
    );
    expect(notes).toEqual({ heading: null, items: [], paragraphs: ["Safe text"] });
    expect(marker.ran).toBe(false);
  });

  it("without an HTML parser cuts the text at the tags", () => {
    expect(parseReleaseNotes("<h2>New</h2><ul><li>One</li></ul>Plain\nline", null)).toEqual({
      heading: null,
      items: [],
      paragraphs: ["New", "One", "Plain", "line"],
    });
  });
});
