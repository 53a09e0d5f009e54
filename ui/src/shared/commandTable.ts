// The application's commands as the one table names them (keyBindings.json, whose rows the
// desktop menu reads too): the menu item's label, the palette's row and the keys that run each.
import table from "./keyBindings.json";
import type { BindingId } from "./keyBindings";

export interface CommandRow {
  /** Also the desktop menu item's id, for the rows the menu shows. */
  id: string;
  /** The desktop menu item's label. */
  menu?: string;
  palette?: { id: string; label: string };
  /** The bindings that run it; the palette shows the first. */
  keys?: BindingId[];
}

export const COMMAND_ROWS: readonly CommandRow[] = table.commands;
