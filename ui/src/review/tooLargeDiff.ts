// What a diff too large to show says instead: how large its sides are, how many lines they
// hold where the daemon counted them, and the limit it is over.
import type { DiffTooLarge } from "../api/wire";
import { groupThousands } from "../api/listingCut";

const MB = 1024 * 1024;

/** Megabytes with one decimal ("13.4 MB"), as the file route's limit is spelt; a side below
 * one in kilobytes. Never rounded up past what it is. */
export function sizeText(bytes: number): string {
  if (bytes < MB) return `${groupThousands(Math.floor(bytes / 1024))} KB`;
  return `${(Math.floor((bytes / MB) * 10) / 10).toFixed(1)} MB`;
}

/** One side, or both when the file has two ("12.0 MB → 13.4 MB"). */
function sides(oldValue: string, newValue: string, oldThere: boolean, newThere: boolean): string {
  if (oldThere && newThere) return `${oldValue} → ${newValue}`;
  return oldThere ? oldValue : newValue;
}

export interface TooLargeText {
  /** "13.4 MB", over the limit "12.0 MB". */
  size: string;
  limit: string;
  /** "196,608 lines", or null when a side's lines were not counted. */
  lines: string | null;
}

export function tooLargeText(t: DiffTooLarge): TooLargeText {
  const oldThere = t.old_size > 0;
  const newThere = t.new_size > 0 || !oldThere;
  const size = sides(sizeText(t.old_size), sizeText(t.new_size), oldThere, newThere);
  const counted = (!oldThere || t.old_lines !== null) && (!newThere || t.new_lines !== null);
  const lines = counted
    ? `${sides(groupThousands(t.old_lines ?? 0), groupThousands(t.new_lines ?? 0), oldThere, newThere)} lines`
    : null;
  return { size, limit: sizeText(t.limit_bytes), lines };
}
