// The desktop menu's commands in the main window. The desktop sends each command to the
// window whose menu or keys chose it, so the page acts on every one it receives.
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { menuCommandAction } from "./menuCommandAction";
import { readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";
import { keyCommandIds } from "./commandRegistry";
import { holdKeysForTerminal } from "../terminal/terminalTypeAhead";

/** How long a command chosen before the page has read its workspaces waits for them. */
export const MENU_COMMAND_WAIT_MS = 10_000;

/** Commands chosen as the window opened, before the workspace list came, in order. */
let waiting: { id: string; at: number }[] = [];
let stopWaiting: (() => void) | null = null;

/** The commands that open a terminal, for which what is typed meanwhile is held. */
const TERMINAL_OPENERS = new Set(["toggle_terminal", "new_terminal"]);

export function handleMenuCommand(bridge: Bridge, id: string): void {
  const action = menuCommandAction(id, readShortcutState(bridge, null));
  if (action) {
    runShortcutAction(action, bridge);
    return;
  }
  waitForTheWorkspaceList(bridge, id);
}

/**
 * A command chosen as the window opens (Ctrl+J at once) asks for a workspace the page has not
 * read yet: it runs once the list is in, on the workspace the page opens. Whether it waits.
 */
export function waitForTheWorkspaceList(bridge: Bridge, id: string): boolean {
  const app = useAppStore.getState();
  if (app.workspacesListed || app.error !== null || app.authRequired) return false;
  waiting.push({ id, at: Date.now() });
  stopWaiting ??= waitForWorkspaces(bridge);
  if (TERMINAL_OPENERS.has(id)) holdKeysForTerminal();
  return true;
}

/** The terminal's command a key runs once the page has a workspace, if any. */
export function terminalOpenerOfKey(binding: string): string | null {
  return keyCommandIds(binding).find((id) => TERMINAL_OPENERS.has(id)) ?? null;
}

function waitForWorkspaces(bridge: Bridge): () => void {
  const finish = (run: boolean) => {
    const held = waiting;
    waiting = [];
    unsubscribe();
    clearTimeout(timer);
    stopWaiting = null;
    if (!run) return;
    for (const { id, at } of held) {
      if (Date.now() - at > MENU_COMMAND_WAIT_MS) continue;
      const action = menuCommandAction(id, readShortcutState(bridge, null));
      if (action) runShortcutAction(action, bridge);
    }
  };
  const unsubscribe = useAppStore.subscribe((app) => {
    if (app.workspacesListed) finish(true);
    else if (app.error !== null || app.authRequired) finish(false);
  });
  const timer = setTimeout(() => finish(false), MENU_COMMAND_WAIT_MS);
  return () => finish(false);
}

/** Drops the commands still waiting (a test's clean slate). */
export function dropWaitingMenuCommands(): void {
  stopWaiting?.();
}
