// The main view's key handler: one key-down listener on the page window while mounted.
import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";
import { readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";
import { shortcutFor } from "./shortcutDecision";

export function handleShortcutKey(bridge: Bridge, event: KeyboardEvent): void {
  const action = shortcutFor(event, readShortcutState(bridge, event.target));
  if (!action) return;
  event.preventDefault();
  runShortcutAction(action, bridge);
}

export function useGlobalShortcuts(bridge: Bridge): void {
  useEffect(() => {
    // The handler reads the stores when a key arrives, so one listener serves for the
    // whole life of the view.
    const onKeyDown = (event: KeyboardEvent) => handleShortcutKey(bridge, event);
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [bridge]);
}
