import type { ReviewNote } from "../../api/wire";
import { keyLabel } from "../../shared/keyBindings";

type ExportedNote = Pick<ReviewNote, "status" | "file_path" | "line_number" | "code_snippet" | "body">;

/** The open notes as Markdown for a coding agent; the empty text when no note is open. */
export function formatReviewNotesMarkdown(
  workspaceName: string,
  rootPath: string,
  notes: readonly ExportedNote[],
): string {
  const open = notes.filter((n) => n.status === "Open");
  if (open.length === 0) return "";
  const lines = [`## Lurvik Review Notes — ${workspaceName}`, `Workspace: \`${rootPath}\``, ""];
  for (const note of open) {
    lines.push(`### ${note.file_path}:${note.line_number}`);
    const snippet = note.code_snippet.trim();
    if (snippet !== "") {
      // A snippet holding a three-backtick fence would close a three-backtick block early.
      const fence = snippet.includes("```") ? "````" : "```";
      lines.push(fence, snippet, fence);
    }
    lines.push(note.body.trim(), "");
  }
  return `${lines.join("\n").trimEnd()}\n`;
}

/** The toast after copying n notes. */
export function copiedNotesMessage(n: number): string {
  return `Copied ${n} review ${n === 1 ? "note" : "notes"} for your agent (${keyLabel("copy_review_notes")})`;
}
