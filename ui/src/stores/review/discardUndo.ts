import { isDiskConflict } from "../../api/apiError";
import type { HunkActionResp } from "../../api/wire";
import type { DiscardUndo } from "../toast";

export type { DiscardUndo };

/** The undo a discard offers, or null when the daemon could not read the file's text before it. */
export function discardUndoFrom(workspaceId: string, path: string, resp: HunkActionResp): DiscardUndo | null {
  if (resp.previous_content === null) return null;
  return {
    workspaceId,
    path,
    previousContent: resp.previous_content,
    diskHashAfterDiscard: resp.new_disk_hash && resp.new_disk_hash !== "" ? resp.new_disk_hash : null,
  };
}

// The daemon compares an expected hash only when the file exists, and no file hashes to the
// empty text: so "" means "the file must still be absent" and a file made since is a conflict.
const expectNoFile = "";

/** The expected disk hash an undo writes with, so that newer text is never lost unasked. */
export function undoExpectedHash(undo: DiscardUndo): string {
  return undo.diskHashAfterDiscard ?? expectNoFile;
}

export function overwriteQuestion(path: string): string {
  return `"${path}" changed after the discard. Overwrite it with the text from before the discard?`;
}

export interface UndoWriteRequest {
  path: string;
  content: string;
  expected_disk_hash: string | null;
  force: boolean;
}

export interface UndoDeps {
  writeFile(workspaceId: string, req: UndoWriteRequest): Promise<unknown>;
  /** Asks the user; true means overwrite the newer text. */
  confirmOverwrite(question: string): boolean | Promise<boolean>;
}

export type UndoOutcome = "restored" | "keptNewer";

/**
 * Writes the text from before the discard back. When the file changed since the discard
 * (the write is refused as a conflict) the user is asked before it is overwritten.
 * Other failures are passed on.
 */
export async function restoreDiscardedText(undo: DiscardUndo, deps: UndoDeps): Promise<UndoOutcome> {
  const req: UndoWriteRequest = {
    path: undo.path,
    content: undo.previousContent,
    expected_disk_hash: undoExpectedHash(undo),
    force: false,
  };
  try {
    await deps.writeFile(undo.workspaceId, req);
    return "restored";
  } catch (err) {
    if (!isDiskConflict(err)) throw err;
  }
  if (!(await deps.confirmOverwrite(overwriteQuestion(undo.path)))) return "keptNewer";
  await deps.writeFile(undo.workspaceId, { ...req, expected_disk_hash: null, force: true });
  return "restored";
}
