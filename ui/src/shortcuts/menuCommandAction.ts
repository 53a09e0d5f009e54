// The desktop menu's item ids, mapped onto the same actions as the keys through the command
// registry.
import { menuCommand } from "./commandRegistry";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";

export function menuCommandAction(id: string, state: ShortcutState): ShortcutAction | null {
  return menuCommand(id)?.action(state, "menu") ?? null;
}
