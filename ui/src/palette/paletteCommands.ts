// The commands the palette lists, in their order, with the shortcut text each shows: the
// command table's rows with a palette entry.
import type { Bridge } from "../bridge/bridge";
import { keyLabel } from "../shared/keyBindings";
import { COMMANDS } from "../shortcuts/commandRegistry";
import { readShortcutState } from "../shortcuts/pageShortcutState";
import { runShortcutAction } from "../shortcuts/runShortcutAction";

export interface PaletteCommand {
  id: string;
  label: string;
  /** Shown only; the palette binds no keys itself. */
  shortcut?: string;
  run(): void | Promise<unknown>;
}

export function buildPaletteCommands(bridge: Bridge): PaletteCommand[] {
  return COMMANDS.flatMap((command) => {
    if (!command.palette || (command.offered && !command.offered(bridge))) return [];
    const key = command.keys?.[0];
    const shortcut =
      key !== undefined && (!command.keyInDesktopOnly || bridge.kind === "desktop-shell")
        ? keyLabel(key, { inTerminal: command.showInTerminalKey === true })
        : null;
    return [
      {
        id: command.palette.id,
        label: command.palette.label,
        ...(shortcut !== null ? { shortcut } : {}),
        run: () => {
          const action = command.action(readShortcutState(bridge, null), "palette");
          if (action) runShortcutAction(action, bridge);
        },
      },
    ];
  });
}
