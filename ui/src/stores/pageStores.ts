// The page's application, editor and terminal stores, wired to the daemon client, to each
// other and to the views they ask to act, and the guard over the unsaved text they hold. All
// are made here so that no store's module imports another, and the guard none.
import { daemonClient } from "../api/daemonClient";
import { createTerminalStore } from "./terminal/terminalStoreCore";
import { createAppStore } from "./app/appStoreCore";
import { requestGutterDiffEarly } from "./earlyGutterDiffs";
import { createEditorStore } from "./editor/editorStoreCore";
import { ONLY_VIEW, pageViews } from "./pageViews";
import { persistentStorage } from "../shared/browserStorage";
import { createLeaveGuard } from "./leaveGuard";
import { addCodeNoteDraft, useCodeNoteDrafts } from "./codeNoteDrafts";
import { codeNoteHolder, editorBuffersHolder, reviewDiffHolder, reviewNoteHolder } from "./unsavedWork";

export const useAppStore = createAppStore({
  client: daemonClient,
  editor: {
    openFile: (workspaceId, path, options) => useEditorStore.getState().openFile(workspaceId, path, options),
    handleExternalFileChange: (workspaceId, path, diskHash) =>
      useEditorStore.getState().handleExternalFileChange(workspaceId, path, diskHash),
    rereadOpenFiles: () => useEditorStore.getState().rereadOpenFiles(),
    resetAll: () => useEditorStore.getState().resetAll(),
  },
  terminals: {
    syncWorkspaceTerminals: (ws) => useTerminalStore.getState().syncWorkspaceTerminals(ws),
    showWorkspace: (ws) =>
      useTerminalStore.getState().showWorkspace(ws, () => useAppStore.getState().activeWorkspaceId === ws),
    handleTerminalEvent: (ws, event) => useTerminalStore.getState().handleTerminalEvent(ws, event),
    resetAll: () => useTerminalStore.getState().resetAll(),
  },
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  mayLeave: (leave) => pageGuard.mayLeave(leave),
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
  views: pageViews.terminals,
});

export const useTerminalStore = terminals.store;

export const useEditorStore = createEditorStore({
  client: daemonClient,
  textModels: async () => (await pageViews.codeEditor.ask(ONLY_VIEW, (editor) => editor.textModels())) ?? null,
  reportFailure: (message) => useAppStore.getState().pushToast({ kind: "error", message }),
  // The code editor's change markers need the file's diff: asked for beside its text.
  onReading: (workspaceId, path) => {
    const { workspaces, reviewBaseline: baseline, gitStatus } = useAppStore.getState();
    if (!workspaces.find((w) => w.id === workspaceId)?.is_git_repo) return;
    requestGutterDiffEarly(workspaceId, path, baseline, gitStatus, () =>
      daemonClient.getGitDiff(workspaceId, path, { scope: "head", baseline }),
    );
  },
});

/** The guard over every holder of the page's unsaved text. */
export const pageGuard = createLeaveGuard(
  [
    editorBuffersHolder(() => useEditorStore.getState()),
    reviewDiffHolder(pageViews.reviewDiff, () => useAppStore.getState().activeWorkspaceId),
    reviewNoteHolder(pageViews.reviewNoteDraft),
    codeNoteHolder(useCodeNoteDrafts, (workspaceId, path) =>
      addCodeNoteDraft(workspaceId, path, useAppStore.getState()),
    ),
  ],
  (question) => window.confirm(question),
);
