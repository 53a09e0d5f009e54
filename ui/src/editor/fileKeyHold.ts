// What the page's key hold holds for a file being opened: the keys that edit text, as the
// file's editor types them at its cursor once it shows the file.
import type { KeyPress } from "../shared/keyBindings";
import type { HeldPiece, HoldTarget } from "../shared/keyHold";
import { pageKeyHold } from "../stores/pageKeyHold";

const ESC = "\u001b";

/** The editing keys other than text, held by their terminal spellings (as the page shows them),
 * with the editor command each runs. */
const EDITING_KEYS: Record<string, { data: string; command: string }> = {
  Enter: { data: "\r", command: "type" },
  Tab: { data: "\t", command: "tab" },
  Backspace: { data: "\u007f", command: "deleteLeft" },
  Delete: { data: `${ESC}[3~`, command: "deleteRight" },
  ArrowUp: { data: `${ESC}[A`, command: "cursorUp" },
  ArrowDown: { data: `${ESC}[B`, command: "cursorDown" },
  ArrowRight: { data: `${ESC}[C`, command: "cursorRight" },
  ArrowLeft: { data: `${ESC}[D`, command: "cursorLeft" },
  Home: { data: `${ESC}[H`, command: "cursorHome" },
  End: { data: `${ESC}[F`, command: "cursorEnd" },
};

const COMMAND_OF = new Map(Object.values(EDITING_KEYS).map(({ data, command }) => [data, command]));

/** What a key typed ahead does in the file: its text, or an editing key; null for a chord,
 * which stays the page's (and goes where the keyboard is). */
export function fileKeyText(event: KeyPress): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key.length === 1) return event.key;
  if (event.shiftKey && event.key !== "Enter") return null;
  return EDITING_KEYS[event.key]?.data ?? null;
}

export const fileHoldId = (workspaceId: string, path: string) => `file:${workspaceId}::${path}`;

/** What is held for the file `path` as it opens; a press in an editor stays with it. */
export function fileHold(workspaceId: string, path: string): HoldTarget {
  return {
    id: fileHoldId(workspaceId, path),
    notDelivered: `Not typed into ${path}`,
    tooLate: "the file did not open in time",
    text: fileKeyText,
    owns: (element) => element.closest(".editor-pane") !== null,
  };
}

/** What is held for the first hit of a search whose answer has not come yet: the file it
 * names takes it (`retarget`) once the answer came. */
export function searchHitHold(workspaceId: string, query: string): HoldTarget {
  return {
    id: `search-hit:${workspaceId}::${query}`,
    notDelivered: `Not typed into a match of “${query}”`,
    tooLate: "the search did not answer in time",
    text: fileKeyText,
    owns: (element) => element.closest(".editor-pane") !== null,
  };
}

/** From now on, what is typed is held for the file `path`, which is opening. */
export function holdKeysForFile(workspaceId: string, path: string): void {
  pageKeyHold.hold(fileHold(workspaceId, path));
}

/** What the editor is asked to do, as Monaco's `trigger` takes it. */
export interface EditorTrigger {
  trigger(source: string, handlerId: string, payload: unknown): void;
}

/** Types what was held into the editor at its cursor, in order. */
export function typeHeld(editor: EditorTrigger, typed: HeldPiece[]): void {
  for (const piece of typed) {
    if (piece.paste) {
      editor.trigger("keyboard", "paste", { text: piece.data });
      continue;
    }
    const command = COMMAND_OF.get(piece.data);
    if (command === undefined) editor.trigger("keyboard", "type", { text: piece.data });
    else if (command === "type") editor.trigger("keyboard", "type", { text: "\n" });
    else editor.trigger("keyboard", command, null);
  }
}
