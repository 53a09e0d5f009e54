// The desktop menu's commands in the main window. Every window receives every menu command,
// so a page acts only while its own window has the focus: Close Tab or New Terminal chosen in
// one window never acts in another.
import type { Bridge } from "../bridge/bridge";
import { menuCommandAction } from "./menuCommandAction";
import { readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";

export function pageHasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

export function handleMenuCommand(bridge: Bridge, id: string, hasFocus: () => boolean = pageHasFocus): void {
  if (!hasFocus()) return;
  const action = menuCommandAction(id, readShortcutState(bridge, null));
  if (action) runShortcutAction(action, bridge);
}
