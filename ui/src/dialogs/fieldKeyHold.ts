// What the page's key hold holds for a dialog whose code is loading: the text typed for the
// field it gives the keyboard to as it opens.
import type { KeyPress } from "../shared/keyBindings";
import type { HeldPiece, HoldTarget } from "../shared/keyHold";
import { pageKeyHold } from "../stores/pageKeyHold";

const BACKSPACE = "\u007f";

/** What a key typed ahead does in a text field: its text, or Backspace; null for the rest,
 * which stay the page's. */
export function fieldKeyText(event: KeyPress): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key.length === 1) return event.key;
  return event.key === "Backspace" ? BACKSPACE : null;
}

/** What is held for the field of the dialog `name` as it opens. */
export function fieldHold(name: string): HoldTarget {
  return {
    id: `field:${name}`,
    notDelivered: `Not typed into ${name}`,
    tooLate: "it did not open in time",
    text: fieldKeyText,
    owns: (element) => element.closest('[role="dialog"]') !== null,
  };
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

function focusedDialogField(): TextField | null {
  const focused = document.activeElement;
  if (!(focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement)) return null;
  return focused.closest('[role="dialog"]') !== null ? focused : null;
}

/** Types what was held into `field` at its caret, as typing would (the page's own handlers see
 * each change as an input). */
function typeIntoField(field: TextField, typed: HeldPiece[]): void {
  let value = field.value;
  let start = field.selectionStart ?? value.length;
  let end = field.selectionEnd ?? start;
  for (const { data, paste } of typed) {
    if (!paste && data === BACKSPACE) {
      const from = start === end ? Math.max(0, start - 1) : start;
      value = value.slice(0, from) + value.slice(end);
      start = end = from;
      continue;
    }
    value = value.slice(0, start) + data + value.slice(end);
    start = end = start + data.length;
  }
  // The prototype's setter, so that React sees the input as the user's.
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")?.set?.call(field, value);
  field.setSelectionRange(start, end);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/** The dialog `name` opened with its field taking the keyboard: what was held for it goes
 * there; without such a field, it is dropped and said. */
export function giveHeldToField(name: string): void {
  const id = fieldHold(name).id;
  if (!pageKeyHold.holdsFor(id)) return;
  const field = focusedDialogField();
  if (field === null) {
    pageKeyHold.dropFor(id, "it gives no field the keyboard");
    return;
  }
  pageKeyHold.take(id, (typed) => typeIntoField(field, typed));
}
