// A file the review shows as deleted: its old text is all there is, so nothing on its right
// side can be edited or saved, and its lines are counted on the old side.
import type { DiffHunk, FileDiffPayload, ReviewFileEntry } from "../api/wire";
import { formatRelativeTime } from "../shared/formatRelativeTime";

/**
 * True when the entry is a deletion and its diff has no new side: a file whose type changed
 * is listed as deleted too, but its diff still adds the new kind's text.
 */
export function isDeletedFile(
  entry: Pick<ReviewFileEntry, "status"> | undefined,
  diff: Pick<FileDiffPayload, "is_binary" | "hunks">,
): boolean {
  if (entry?.status !== "Deleted") return false;
  return diff.is_binary || diff.hunks.every((h) => h.new_lines === 0);
}

/** The line a hunk's chip names: the old side's for a hunk with no new lines at the top. */
export function hunkLabelLine(hunk: Pick<DiffHunk, "old_start" | "new_start" | "new_lines">): number {
  return hunk.new_lines === 0 && hunk.new_start === 0 ? hunk.old_start : hunk.new_start;
}

/** The age the file list shows; a file with no time on disk (0) has none, or is deleted. */
export function fileAgeText(
  entry: Pick<ReviewFileEntry, "status" | "modified_ms">,
  nowMs: number = Date.now(),
): string | null {
  if (entry.modified_ms > 0) return formatRelativeTime(entry.modified_ms, nowMs);
  return entry.status === "Deleted" ? "deleted" : null;
}
