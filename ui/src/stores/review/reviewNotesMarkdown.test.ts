import { describe, expect, it } from "vitest";
import { copiedNotesMessage, formatReviewNotesMarkdown } from "./reviewNotesMarkdown";

type Note = Parameters<typeof formatReviewNotesMarkdown>[2][number];
const note = (over: Partial<Note>): Note => ({
  status: "Open",
  file_path: "src/a.ts",
  line_number: 3,
  code_snippet: "",
  body: "Rename this.",
  ...over,
});

describe("formatReviewNotesMarkdown", () => {
  it.each<[string, Note[]]>([
    ["no notes", []],
    ["only resolved notes", [note({ status: "Resolved" }), note({ status: "Resolved", line_number: 9 })]],
  ])("%s give the empty text", (_, notes) => {
    expect(formatReviewNotesMarkdown("app", "/w/app", notes)).toBe("");
  });

  it("writes open notes in the given order with fences chosen per snippet", () => {
    const text = formatReviewNotesMarkdown("app", "/w/app", [
      note({ code_snippet: "  +let x = 1;\n-let y = 2;  ", body: "\n\n  Why two?  \n" }),
      note({ status: "Resolved", body: "never copied" }),
      note({ file_path: "docs/r.md", line_number: 1, code_snippet: "```ts\ncode\n```", body: "Fence." }),
      note({ file_path: "z.txt", line_number: 12, code_snippet: " \n\t ", body: "No snippet.\n\n" }),
    ]);
    expect(text).toBe(
      [
        "## Lurvik Review Notes — app",
        "Workspace: `/w/app`",
        "",
        "### src/a.ts:3",
        "```",
        "+let x = 1;\n-let y = 2;",
        "```",
        "Why two?",
        "",
        "### docs/r.md:1",
        "````",
        "```ts\ncode\n```",
        "````",
        "Fence.",
        "",
        "### z.txt:12",
        "No snippet.",
      ].join("\n") + "\n",
    );
  });

  it("ends with exactly one line feed", () => {
    const text = formatReviewNotesMarkdown("app", "/r", [note({ body: "end\n\n\n" })]);
    expect(text.endsWith("end\n")).toBe(true);
  });
});

describe("copiedNotesMessage", () => {
  it.each([
    [1, "Copied 1 review note for your agent (Ctrl+Shift+C)"],
    [2, "Copied 2 review notes for your agent (Ctrl+Shift+C)"],
  ])("%i", (n, text) => expect(copiedNotesMessage(n)).toBe(text));
});
