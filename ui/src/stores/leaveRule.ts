// What each way out of what the user sees drops of the unsaved text, and the one question that
// names it. The guard (leaveGuard.ts) asks it of the page's holders; this part is pure.

/** Text the user typed and has not saved, named by where it lives. */
export interface UnsavedFile {
  workspaceId?: string;
  path: string;
  /** Where it lives: a code editor buffer, the review diff's right side, or a review note being
   * written on the file in the review view or the code editor. */
  place: "editor" | "review" | "note" | "codeNote";
  /** Its text is being written now: a way out that leaves the page running does not drop it (the
   * write goes on and lands); a reload, a close or another daemon does. */
  writing?: boolean;
}

/** How the close question names it (the desktop counts the "review note on" ones apart from files). */
export function unsavedLabel(file: UnsavedFile): string {
  return file.place === "note" || file.place === "codeNote" ? `review note on ${file.path}` : file.path;
}

/** Asked before a note being written is dropped for another. */
export function noteDraftQuestion(path: string): string {
  return `Discard the review note you are writing on "${path}"?`;
}

/** A way out: what the user leaves, and for where. */
export type Leave =
  /** Code, Review, Git Graph: the review view stays, hidden, while it holds text. */
  | { kind: "mode" }
  /** Another file in the review: the diff shown is replaced. The user's choice also lets go of
   * the note being written on the file left; an agent's keeps it, shown again on its file. */
  | { kind: "reviewFile"; workspaceId: string; from: string | null; to: string | null; by: "user" | "agent" }
  /** Another workspace (null: one about to be registered): the review's file, diff and baseline
   * are chosen anew. */
  | { kind: "workspace"; from: string | null; to: string | null }
  /** A workspace removed from the daemon, with whatever the page holds of it. */
  | { kind: "removal"; workspaceId: string }
  /** Another daemon: every workspace of this one leaves the page. */
  | { kind: "host" }
  /** A reload or the window's close. */
  | { kind: "page" };

/** The unsaved text among `files` that the way out would drop. */
export function droppedBy(leave: Leave, files: UnsavedFile[]): UnsavedFile[] {
  switch (leave.kind) {
    case "mode":
      return [];
    case "page":
    case "host":
      return files;
    case "workspace":
      // Editor buffers and notes being written stay with their workspace; the review diff is one.
      return leave.from === leave.to
        ? []
        : files.filter((f) => f.place === "review" && !f.writing && f.workspaceId === leave.from);
    case "removal":
      return files.filter((f) => f.workspaceId === leave.workspaceId);
    case "reviewFile":
      // The draft is kept on its own file: only leaving that file lets it go.
      return files.filter(
        (f) =>
          f.workspaceId === leave.workspaceId &&
          f.path !== leave.to &&
          ((f.place === "review" && !f.writing) ||
            (f.place === "note" && leave.by === "user" && f.path === leave.from)),
      );
  }
}

function phrase(file: UnsavedFile): string {
  return file.place === "note" || file.place === "codeNote"
    ? `the review note you are writing on "${file.path}"`
    : `your unsaved edit of "${file.path}"`;
}

/** The question asked before `dropped` goes (never empty). */
export function leaveQuestion(dropped: UnsavedFile[]): string {
  const phrases = dropped.map(phrase);
  const named = phrases.length === 1 ? phrases[0] : `${phrases.slice(0, -1).join(", ")} and ${phrases.at(-1)}`;
  return `Discard ${named}?`;
}
