// The desktop menu's item ids, mapped onto the same actions as the key bindings through the
// command table.
import { COMMANDS } from "./commandRegistry";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";

export function menuCommandAction(id: string, state: ShortcutState): ShortcutAction | null {
  const command = COMMANDS.find((c) => c.menuId === id);
  return command ? command.action(state, "menu") : null;
}
