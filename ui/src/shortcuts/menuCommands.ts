// The desktop menu's commands in the main window. The desktop sends each command to the
// window whose menu or keys chose it, so the page acts on every one it receives.
import type { Bridge } from "../bridge/bridge";
import { menuCommandAction } from "./menuCommandAction";
import { readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";

export function handleMenuCommand(bridge: Bridge, id: string): void {
  const action = menuCommandAction(id, readShortcutState(bridge, null));
  if (action) runShortcutAction(action, bridge);
}
