// Which keys pressed inside a terminal belong to the shell and which to the page.

export interface TerminalKey {
  type: string;
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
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

const CMD_SHIFT_PAGE_KEYS = new Set(["t", "p", "f", "r"]);
const CMD_PAGE_KEYS = new Set(["p", "b", "w", ",", "1", "2", "3", "=", "+", "-", "0"]);
const ESC = "\u001b";

export function terminalKeyAction(
  event: TerminalKey,
  context: { exited: boolean; hasSelection: boolean },
): TerminalKeyAction {
  if (event.type !== "keydown") return { kind: "emulator" };
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const { metaKey: cmd, ctrlKey: ctrl, shiftKey: shift, altKey: alt } = event;
  const altAlone = alt && !cmd && !ctrl && !shift;

  if (
    ((cmd || ctrl) && key === "j") ||
    (ctrl && (key === "`" || event.code === "Backquote")) ||
    (cmd && shift && CMD_SHIFT_PAGE_KEYS.has(key)) ||
    (cmd && !shift && CMD_PAGE_KEYS.has(key)) ||
    (cmd && key === "\\")
  ) {
    return { kind: "page" };
  }
  if ((key === "Enter" || key === "Escape") && !cmd && !ctrl && !alt && context.exited) {
    return { kind: "closeExited" };
  }
  const cmdAlone = cmd && !shift && !alt;
  if (cmdAlone && key === "c" && context.hasSelection) return { kind: "copySelection" };
  if (cmdAlone && key === "k") return { kind: "clear" };
  if (cmdAlone && key === "f") return { kind: "openFind" };
  if (altAlone && key === "ArrowLeft") return { kind: "input", data: `${ESC}b` };
  if (altAlone && key === "ArrowRight") return { kind: "input", data: `${ESC}f` };
  if (altAlone && key === "Backspace") return { kind: "input", data: `${ESC}\u007f` };
  if (key === "Enter" && shift && !cmd && !ctrl && !alt) return { kind: "input", data: "\n" };
  return { kind: "emulator" };
}
