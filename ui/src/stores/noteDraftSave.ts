// The save of a review note being written, wherever it is written (the review's note panel, the
// code editor's inline note). A draft is one note from its start: a save that lands after more
// was typed makes the draft that note, and the next save rewrites the note instead of adding a
// second one; a save asked while another of the same draft is under way joins it when the text is
// the same, and otherwise follows it.
import type { ReviewNote } from "../api/wire";

/** What a draft holds that its save needs. */
export interface SavableNoteDraft {
  /** Which draft this is: the same from its start, whatever is typed in it. */
  readonly token: number;
  /** The note an earlier save of it made, or null. */
  readonly noteId: string | null;
  readonly body: string;
}

/** Where a draft lives. */
export interface NoteDraftSlot<D extends SavableNoteDraft> {
  /** The draft there now, or null when there is none that may be saved now. */
  current(): D | null;
  /** Draft `token` was saved as note `noteId` with `body` (trimmed): it goes when that is still its
   * text, and otherwise becomes that note, keeping what was typed since. */
  saved(token: number, noteId: string, body: string): void;
}

export interface NoteSender<D extends SavableNoteDraft> {
  /** Adds the draft as a note with `body`; null when refused (said). */
  add(draft: D, body: string): Promise<ReviewNote | null>;
  /** Writes the note's new text; null when refused (said). */
  rewrite(noteId: string, body: string): Promise<ReviewNote | null>;
}

let lastToken = 0;
/** A token for a draft being started. */
export const newDraftToken = (): number => ++lastToken;

// The saves under way, by draft.
const sending = new Map<number, { body: string; done: Promise<boolean> }>();

/** The one rule for a draft's state once a save of `body` made note `noteId`. */
export function afterSave<D extends SavableNoteDraft>(draft: D, noteId: string, body: string): D | null {
  return draft.body.trim() === body ? null : { ...draft, noteId };
}

/** Saves the draft in the slot; resolves whether its text now is a note (a refusal is said). */
export function saveNoteDraft<D extends SavableNoteDraft>(
  slot: NoteDraftSlot<D>,
  sender: NoteSender<D>,
): Promise<boolean> {
  const draft = slot.current();
  if (!draft || draft.body.trim() === "") return Promise.resolve(false);
  const body = draft.body.trim();
  const under = sending.get(draft.token);
  if (under) {
    if (under.body === body) return under.done;
    // Typed since: once that save has answered, this text goes to the note it made.
    return under.done.then(() => saveNoteDraft(slot, sender));
  }
  const entry = { body, done: Promise.resolve(false) };
  sending.set(draft.token, entry);
  entry.done = (async () => {
    try {
      const note = draft.noteId === null ? await sender.add(draft, body) : await sender.rewrite(draft.noteId, body);
      if (note === null) return false;
      slot.saved(draft.token, note.id, body);
      return true;
    } finally {
      if (sending.get(draft.token) === entry) sending.delete(draft.token);
    }
  })();
  return entry.done;
}
