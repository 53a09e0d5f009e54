// What the review diff's right side does when its file's text on disk comes anew: an edit the
// user has not saved is never replaced unasked.

/** The right side of the file shown. */
export interface ShownSide {
  /** The disk text the side was made from, or last reloaded or saved. */
  shownText: string;
  /** The side holds other text than that (as its editor holds it: with every line end alike). */
  edited: boolean;
  /** The text a save under way is writing, if any. */
  savingText: string | null;
}

/**
 * - "show": no unsaved edit, so the side shows the disk's text;
 * - "keep": the disk still holds the text the edit started from;
 * - "adopt": the disk holds the edit's own save, which becomes the shown text;
 * - "conflict": the disk moved on under an unsaved edit: the edit stays and the user decides.
 */
export type DiskTextArrival = "show" | "keep" | "adopt" | "conflict";

export function diskTextArrival(side: ShownSide, diskText: string): DiskTextArrival {
  if (!side.edited) return "show";
  if (diskText === side.shownText) return "keep";
  if (diskText === side.savingText) return "adopt";
  return "conflict";
}
