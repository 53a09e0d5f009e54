// The page's one terminal store, wired to the daemon client and the application store.
import { daemonClient } from "../api/daemonClient";
import { useAppStore } from "../stores/appStore";
import { createTerminalStore } from "./terminalStoreCore";

function pageStorage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

const page = createTerminalStore({
  listTerminals: (ws) => daemonClient.listTerminals(ws),
  createTerminal: (ws, request) =>
    daemonClient.createTerminal(ws, {
      cwd: request.cwd,
      title: request.title,
      cols: request.cols,
      rows: request.rows,
      initialCommand: request.initial_command,
    }),
  deleteTerminal: (sessionId) => daemonClient.deleteTerminal(sessionId),
  workspaceRoot: (ws) => useAppStore.getState().workspaces.find((w) => w.id === ws)?.root_path ?? null,
  notifyError: (message) => useAppStore.getState().pushToast({ kind: "error", message }),
  storage: pageStorage(),
  now: () => Date.now(),
  setTimer: (run, ms) => void setTimeout(run, ms),
});

export const useTerminalStore = page.store;
export const registerTerminalHandle = page.registerTerminalHandle;
export type { DockPosition, TerminalHandle, TerminalState, OpenTerminalOptions } from "./terminalStoreCore";
