// The main view's key handler: key-down listeners on the page window while mounted.
import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";
import { bindingOf, pageBindingOf } from "../shared/keyBindings";
import { terminalOpenerOfKey, waitForTheWorkspaceList } from "./menuCommands";
import { inCodeEditor, readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";
import { shortcutFor } from "./shortcutDecision";

export function handleShortcutKey(bridge: Bridge, event: KeyboardEvent): void {
  const action = shortcutFor(event, readShortcutState(bridge, event.target));
  if (action) {
    event.preventDefault();
    runShortcutAction(action, bridge);
    return;
  }
  // Pressed as the page starts, a terminal's key waits for the workspaces as its menu item does,
  // and what is typed after it is held from now on.
  const binding = bindingOf(event);
  const opener = binding === null ? null : terminalOpenerOfKey(binding);
  if (opener !== null && waitForTheWorkspaceList(bridge, opener)) event.preventDefault();
}

/**
 * A page key pressed in a code editor, taken on its way down to the editor: the editor
 * answers its own bindings on its own nodes (Ctrl+K starts one of its chords, Ctrl+Shift+Enter
 * inserts a line), so a page key never reaches them, whether or not the page acts on it now.
 * Saving is the one the page leaves to the editor it came from.
 */
export function takeCodeEditorPageKey(bridge: Bridge, event: KeyboardEvent): void {
  if (!inCodeEditor(event.target)) return;
  const id = pageBindingOf(event);
  if (id === null) return;
  const action = shortcutFor(event, readShortcutState(bridge, event.target));
  if (action === null && id === "save_file") return;
  event.stopPropagation();
  if (!action) return;
  event.preventDefault();
  runShortcutAction(action, bridge);
}

export function useGlobalShortcuts(bridge: Bridge): void {
  useEffect(() => {
    // The handlers read the stores when a key arrives, so one pair of listeners serves for
    // the whole life of the view.
    const onKeyDown = (event: KeyboardEvent) => handleShortcutKey(bridge, event);
    const onKeyDownCapture = (event: KeyboardEvent) => takeCodeEditorPageKey(bridge, event);
    window.addEventListener("keydown", onKeyDownCapture, true);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDownCapture, true);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [bridge]);
}
