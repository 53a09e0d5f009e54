// The page's application and terminal stores, wired to the daemon client and to each
// other. Both are made here so that neither store's module imports the other.
import { daemonClient } from "../api/daemonClient";
import { createTerminalStore } from "./terminal/terminalStoreCore";
import { createAppStore } from "./app/appStoreCore";
import { requestGutterDiffEarly } from "./earlyGutterDiffs";
import { registerEditorFailureReporter, registerFileReadingListener, useEditorStore } from "./editorStore";
import { persistentStorage } from "../shared/browserStorage";

export const useAppStore = createAppStore({
  client: daemonClient,
  editor: {
    openFile: (workspaceId, path, options) => useEditorStore.getState().openFile(workspaceId, path, options),
    reloadFromDisk: (workspaceId, path) => useEditorStore.getState().reloadFromDisk(workspaceId, path),
    handleExternalFileChange: (workspaceId, path, diskHash) =>
      useEditorStore.getState().handleExternalFileChange(workspaceId, path, diskHash),
    resetAll: () => useEditorStore.getState().resetAll(),
  },
  terminals: {
    syncWorkspaceTerminals: (ws) => useTerminalStore.getState().syncWorkspaceTerminals(ws),
    handleTerminalEvent: (ws, event) => useTerminalStore.getState().handleTerminalEvent(ws, event),
    resetAll: () => useTerminalStore.getState().resetAll(),
  },
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  confirm: (question) => window.confirm(question),
  setTimer: (run, ms) => void setTimeout(run, ms),
});

const terminals = createTerminalStore({
  listTerminals: (ws) => daemonClient.listTerminals(ws),
  createTerminal: (ws, request) => daemonClient.createTerminal(ws, request),
  deleteTerminal: (sessionId) => daemonClient.deleteTerminal(sessionId),
  workspaceRoot: (ws) => useAppStore.getState().workspaces.find((w) => w.id === ws)?.root_path ?? null,
  notifyError: (message) => useAppStore.getState().pushToast({ kind: "error", message }),
  storage: persistentStorage(),
  now: () => Date.now(),
  setTimer: (run, ms) => void setTimeout(run, ms),
});

export const useTerminalStore = terminals.store;

registerEditorFailureReporter((message) => useAppStore.getState().pushToast({ kind: "error", message }));
// The code editor's change markers need the file's diff: asked for beside its text.
registerFileReadingListener((workspaceId, path) => {
  const { workspaces, reviewBaseline: baseline, gitStatus } = useAppStore.getState();
  if (!workspaces.find((w) => w.id === workspaceId)?.is_git_repo) return;
  requestGutterDiffEarly(workspaceId, path, baseline, gitStatus, () =>
    daemonClient.getGitDiff(workspaceId, path, { scope: "head", baseline }),
  );
});
export const registerTerminalHandle = terminals.registerTerminalHandle;
