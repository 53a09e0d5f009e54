/** Committing needs a message and either staged changes or an amend of HEAD; never twice at once. */
export function commitAllowed(s: { busy: boolean; message: string; stagedCount: number; amend: boolean }): boolean {
  return !s.busy && s.message.trim() !== "" && (s.stagedCount > 0 || s.amend);
}

export function discardFileQuestion(path: string): string {
  return `Discard changes in "${path}"?`;
}

/** The toast after a commit: "Committed" and the commit's short hash. */
export function committedMessage(sha: string): string {
  return `Committed ${sha.slice(0, 7)}`;
}
