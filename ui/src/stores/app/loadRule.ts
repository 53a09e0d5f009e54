// The one rule for loads: a view shows what it last loaded for what it names, or the reason its
// last load failed, in its own place; never an empty answer or an earlier one as if current. Each
// view's failure is a member of its own, written with the same stamp as the answer it stands
// for, so that a late failure never hides a newer answer, nor a late answer a newer failure.
import { errorMessage } from "../../shared/errorMessage";

/** Why each view's last load failed (the daemon's words), or null. */
export interface LoadFailureData {
  /** The file tree and file list (Files, Quick Open). */
  filesFailure: string | null;
  /** The git status (Changes). */
  changesFailure: string | null;
  /** The review overview against the baseline (Review). */
  reviewFailure: string | null;
  /** The selected review file's diff, named by its path (an earlier file's diff may stay hidden). */
  reviewDiffFailure: { path: string; message: string } | null;
  /** The commit graph (Git Graph). */
  graphFailure: string | null;
  /** The chosen commit's detail. */
  commitFailure: string | null;
  /** The chosen commit file's diff. */
  commitFileFailure: string | null;
  /** The refs to compare against (the baseline picker). */
  refsFailure: string | null;
  /** The git worktrees (the workspace switcher). */
  worktreesFailure: string | null;
  /** The review notes (Review's notes, Copy Notes, the editor's note marks). */
  notesFailure: string | null;
}

export type LoadFailureKey = keyof LoadFailureData;

export function noLoadFailures(): LoadFailureData {
  return {
    filesFailure: null,
    changesFailure: null,
    reviewFailure: null,
    reviewDiffFailure: null,
    graphFailure: null,
    commitFailure: null,
    commitFileFailure: null,
    refsFailure: null,
    worktreesFailure: null,
    notesFailure: null,
  };
}

/** The failures of the workspace's own loads, which a retry of its data can clear (a commit's
 * or a diff's failure goes with what it names). */
export const WORKSPACE_LOAD_FAILURES = [
  "filesFailure",
  "changesFailure",
  "reviewFailure",
  "graphFailure",
  "refsFailure",
  "worktreesFailure",
  "notesFailure",
] as const satisfies readonly LoadFailureKey[];

/** Whether any of the workspace's own loads failed last. */
export function anyWorkspaceLoadFailed(state: LoadFailureData): boolean {
  return WORKSPACE_LOAD_FAILURES.some((key) => state[key] !== null);
}

/** The text a view shows for its failed load. */
export function loadFailureText(failure: unknown): string {
  return errorMessage(failure, "the daemon did not answer");
}
