// Where a path the page types for the user goes: a terminal whose shell still runs. An ended
// one takes nothing, so the path and the keys typed after it would reach no shell.
import type { TerminalSessionInfo } from "../api/wire";
import { useTerminalStore } from "./terminalStore";

/** The workspace's focused terminal while its shell runs, else a new one; null when none could
 * start (the start error drops and names what was held for it). */
export async function liveTerminal(ws: string): Promise<TerminalSessionInfo | null> {
  if ((useTerminalStore.getState().sessionsByWs[ws] ?? []).length === 0)
    await useTerminalStore.getState().syncWorkspaceTerminals(ws);
  const terminals = useTerminalStore.getState();
  const focused = terminals.getFocusedSessionId(ws);
  const running = (terminals.sessionsByWs[ws] ?? []).find((s) => s.id === focused && !s.exited);
  return running ?? terminals.openTerminal(ws);
}

/** Shows the live terminal in the drawer, taking the keyboard with what is held for it. */
export async function showLiveTerminal(ws: string): Promise<void> {
  if ((await liveTerminal(ws)) === null) return;
  const terminals = useTerminalStore.getState();
  if (!terminals.drawerOpen) await terminals.setDrawerOpen(ws, true);
  useTerminalStore.getState().focusActiveTerminal(ws);
}
