import type { UnsavedFile } from "../stores/leaveRule";

/** Committing needs a message and either staged changes or an amend of HEAD; never twice at once. */
export function commitAllowed(s: { busy: boolean; message: string; stagedCount: number; amend: boolean }): boolean {
  return !s.busy && s.message.trim() !== "" && (s.stagedCount > 0 || s.amend);
}

/** What the commit key says when there is nothing to commit (the empty box says itself what it wants). */
export function commitRefusal(s: { busy: boolean; stagedCount: number; amend: boolean }): string | null {
  return !s.busy && s.stagedCount === 0 && !s.amend
    ? "Nothing staged to commit: stage changes first, or amend HEAD"
    : null;
}

/** The question before a file's changes are discarded, naming the unsaved text of the file that
 * goes with them (the review's edit of it, a code editor tab's). */
export function discardFileQuestion(path: string, unsaved: readonly UnsavedFile[] = []): string {
  const where = [
    ...(unsaved.some((f) => f.place === "review") ? ["in the review"] : []),
    ...(unsaved.some((f) => f.place === "editor") ? ["in the code editor"] : []),
  ];
  if (where.length === 0) return `Discard changes in "${path}"?`;
  return `Discard changes in "${path}" and your unsaved edit of it ${where.join(" and ")}?`;
}

/** The toast after a commit: "Committed" and the commit's short hash. */
export function committedMessage(sha: string): string {
  return `Committed ${sha.slice(0, 7)}`;
}
