// Key bindings of the detached terminal window (Cmd or Ctrl held).

export type TerminalWindowKeyAction =
  | "settings"
  | "newTerminal"
  | "closeFocused"
  | "fontBigger"
  | "fontSmaller"
  | "fontReset";

export function terminalWindowKeyAction(
  event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey" | "altKey">,
  hasWorkspace: boolean,
): TerminalWindowKeyAction | null {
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
