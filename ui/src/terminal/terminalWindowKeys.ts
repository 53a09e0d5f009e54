// Key bindings of the detached terminal window (Cmd or Ctrl held); inside a terminal the
// chords of the key table's terminal column apply.
import { terminalKeyMeaning, type KeyPress } from "../shared/keyBindings";

export type TerminalWindowKeyAction =
  "settings" | "newTerminal" | "closeFocused" | "fontBigger" | "fontSmaller" | "fontReset";

export function terminalWindowKeyAction(
  pressed: KeyPress,
  hasWorkspace: boolean,
  focusInTerminal = false,
): TerminalWindowKeyAction | null {
  let event = pressed;
  if (focusInTerminal) {
    const meaning = terminalKeyMeaning(pressed);
    if (meaning.kind === "shell") return null;
    if (meaning.kind === "binding") event = meaning.press;
  }
  if (!event.metaKey && !event.ctrlKey) return null;
  const key = event.key.toLowerCase();
  if (key === "," && !event.shiftKey && !event.altKey) return "settings";
  if (key === "t" && event.shiftKey) return hasWorkspace ? "newTerminal" : null;
  if (key === "w" && !event.shiftKey && !event.altKey) return hasWorkspace ? "closeFocused" : null;
  if (key === "=" || key === "+") return "fontBigger";
  if (key === "-") return "fontSmaller";
  if (key === "0") return "fontReset";
  return null;
}
