// The page's key bindings: Command and Control count alike on every platform, except that a
// plain Control+letter in a terminal is its shell's (the table in keyBindings.json). A key
// runs what the command registry's rows with that key ask for.
import { bindingOf, terminalKeyMeaning } from "../shared/keyBindings";
import { keyCommandAction } from "./commandRegistry";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";

export interface KeyInput {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** The action for one key-down, or null when the page leaves the key alone. */
export function shortcutFor(pressed: KeyInput, state: ShortcutState): ShortcutAction | null {
  let binding: string | null;
  // Command never reaches a shell, so with it a key means in a terminal what it means elsewhere.
  if (state.focusInTerminal && pressed.ctrlKey && !pressed.metaKey) {
    const meaning = terminalKeyMeaning(pressed);
    binding = meaning.kind === "binding" ? meaning.id : null;
  } else {
    binding = bindingOf(pressed);
  }
  return binding === null ? null : keyCommandAction(binding, state);
}
