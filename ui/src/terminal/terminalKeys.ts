// Which keys pressed inside a terminal belong to the shell and which to the page.
import { terminalKeyMeaning, type KeyPress } from "../shared/keyBindings";

export interface TerminalKey extends KeyPress {
  type: string;
}

export type TerminalKeyAction =
  /** The emulator handles the key (and the page's shortcuts still see it). */
  | { kind: "emulator" }
  /** Not terminal input; left to the page's shortcuts. */
  | { kind: "page" }
  | { kind: "closeExited" }
  | { kind: "copySelection" }
  | { kind: "clear" }
  | { kind: "openFind" }
  | { kind: "input"; data: string };

const ESC = "\u001b";

export function terminalKeyAction(
  event: TerminalKey,
  context: { exited: boolean; hasSelection: boolean },
): TerminalKeyAction {
  if (event.type !== "keydown") return { kind: "emulator" };
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const { metaKey: cmd, ctrlKey: ctrl, shiftKey: shift, altKey: alt } = event;
  const altAlone = alt && !cmd && !ctrl && !shift;

  // The application's chords as they stand inside a terminal; a plain Control+letter is
  // the shell's and never one of them.
  const meaning = terminalKeyMeaning(event);
  if (meaning.kind === "binding") {
    switch (meaning.id) {
      case "copy":
        return context.hasSelection ? { kind: "copySelection" } : { kind: "emulator" };
      case "paste":
        // Pasted by the page's own paste (the emulator reads the paste event).
        return cmd ? { kind: "emulator" } : { kind: "page" };
      case "command_palette":
        return { kind: "clear" };
      case "terminal_find":
        return { kind: "openFind" };
      case "cut":
      case "undo":
      case "redo":
      case "select_all":
      case "submit_text":
        return { kind: "emulator" };
      default:
        return { kind: "page" };
    }
  }
  // The window's menu key, as in GNOME Terminal: the shell would only get an escape sequence.
  if (key === "F10" && !cmd && !ctrl && !alt && !shift) return { kind: "page" };
  if ((key === "Enter" || key === "Escape") && !cmd && !ctrl && !alt && context.exited) {
    return { kind: "closeExited" };
  }
  if (altAlone && key === "ArrowLeft") return { kind: "input", data: `${ESC}b` };
  if (altAlone && key === "ArrowRight") return { kind: "input", data: `${ESC}f` };
  if (altAlone && key === "Backspace") return { kind: "input", data: `${ESC}\u007f` };
  if (key === "Enter" && shift && !cmd && !ctrl && !alt) return { kind: "input", data: "\n" };
  return { kind: "emulator" };
}
