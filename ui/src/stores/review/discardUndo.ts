import { isDiskConflict } from "../../api/apiError";
import type { HunkActionResp } from "../../api/wire";
import type { DiscardUndo } from "../toast";
import { addedLines, applyHunks } from "./hunkPlacement";

export type { DiscardUndo };

/** The undo a discard offers, or null when the daemon could not read the file's text before it. */
export function discardUndoFrom(
  workspaceId: string,
  path: string,
  hunkPatch: string,
  resp: HunkActionResp,
): DiscardUndo | null {
  if (resp.previous_content === null) return null;
  return {
    workspaceId,
    path,
    hunkPatch,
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

export interface UndoWriteRequest {
  path: string;
  content: string;
  expected_disk_hash: string | null;
  force: boolean;
}

export interface UndoDeps {
  writeFile(workspaceId: string, req: UndoWriteRequest): Promise<unknown>;
  /** The file's text as it is now, with the hash a write expects. */
  readFile(workspaceId: string, path: string): Promise<{ content: string; disk_hash: string; is_binary: boolean }>;
}

/** Restored: the text from before the discard. Placed: the hunk put back into newer text.
 * NotPlaced: the newer text no longer holds the hunk's surroundings; nothing was written. */
export type UndoOutcome = { kind: "restored" } | { kind: "placed" } | { kind: "notPlaced"; discardedLines: string };

// A write refused because the file changed between the read and the write is tried on the newer
// text again, a few times: an agent writing the file steadily must not keep the undo waiting.
const placeAttempts = 3;

/**
 * Writes the text from before the discard back when the file is as the discard left it. When it
 * changed since (the write is refused as a conflict), the discarded hunk is put back into the
 * text as it is now where it still applies, as `git apply` places it, so that the newer lines
 * stay; where it no longer applies nothing is written and the discarded lines are handed back.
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
    return { kind: "restored" };
  } catch (err) {
    if (!isDiskConflict(err)) throw err;
  }
  const notPlaced: UndoOutcome = {
    kind: "notPlaced",
    discardedLines: addedLines(undo.hunkPatch, undo.previousContent),
  };
  for (let attempt = 1; ; attempt++) {
    const now = await deps.readFile(undo.workspaceId, undo.path);
    const placed = now.is_binary ? null : applyHunks(now.content, undo.hunkPatch, undo.previousContent);
    if (placed === null) return notPlaced;
    try {
      await deps.writeFile(undo.workspaceId, { ...req, content: placed, expected_disk_hash: now.disk_hash });
      return { kind: "placed" };
    } catch (err) {
      if (!isDiskConflict(err) || attempt === placeAttempts) throw err;
    }
  }
}

/** What the page says when the discarded hunk could not be put back. */
export function notPlacedMessage(path: string): string {
  return `Could not undo the discard in ${path}: the lines around the hunk changed since. Nothing was written.`;
}
