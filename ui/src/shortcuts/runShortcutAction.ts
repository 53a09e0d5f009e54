// Carries out a key binding's or menu command's action on the page's stores.
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";
import { useSettingsStore } from "../stores/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { inTerminalWindow, newTerminal, openWorkspaceFolder, toggleTerminal } from "../remote/connectionActions";
import { runUpdateCheck } from "../updates/reportedUpdateCheck";
import { createCloseTabOrTerminal } from "./closeTabOrTerminal";
import { focusedEditorTab, focusInDrawer } from "./pageShortcutState";
import type { ShortcutAction } from "./shortcutActions";
import { quietly } from "../shared/quietly";
import { holdKeysForTerminal } from "../terminal/terminalTypeAhead";

// One guard for the page's lifetime, shared by the key binding and the menu command.
export const closeTabOrTerminal = createCloseTabOrTerminal({
  now: () => Date.now(),
  focusInDrawer,
  mode: () => useAppStore.getState().mode,
  focusedTerminalSessionId: (ws) => useTerminalStore.getState().getFocusedSessionId(ws),
  closeTerminal: (ws, id) => quietly(useTerminalStore.getState().closeTerminal(ws, id)),
  focusedTab: focusedEditorTab,
  closeTab: (ws, pane, path) => useEditorStore.getState().closeTab(ws, pane, path),
});

export function runShortcutAction(action: ShortcutAction, bridge: Bridge): void {
  const app = useAppStore.getState();
  const terminals = useTerminalStore.getState();
  const settings = useSettingsStore.getState();
  switch (action.type) {
    case "swallow":
      return;
    case "openSettings":
      return settings.setSettingsOpen(true);
    case "toggleMaximizeTerminal":
      return quietly(toggleMaximizeTerminal(app.activeWorkspaceId));
    case "toggleTerminal":
      return toggleTerminal(bridge, action.workspaceId);
    case "newTerminal":
      return newTerminal(bridge, action.workspaceId);
    case "closeTab":
      return closeTabOrTerminal(action.workspaceId);
    case "toggleWorkspaceSwitcher":
      return app.setWorkspaceSwitcherOpen(!app.workspaceSwitcherOpen);
    case "openRemoteHost":
      return app.setRemoteHostModalOpen(true);
    case "openAgentConnection":
      return app.setMcpModalOpen(true);
    case "checkUpdates":
      return quietly(runUpdateCheck(bridge, { silent: false }));
    case "palette":
      return app.setPaletteMode(action.mode);
    case "toggleTerminalSearch":
      return terminals.toggleSearch(action.sessionId);
    case "copyOpenReviewNotes":
      return quietly(app.copyOpenReviewNotesForAgent());
    case "clearTerminal":
      return terminals.clearActiveTerminal(action.workspaceId);
    case "toggleSidebar":
      return app.toggleSidebar();
    case "toggleSplit":
      return useEditorStore.getState().toggleSplit(action.workspaceId);
    case "setMode":
      return app.setMode(action.mode);
    case "stepFontSize":
      return settings.stepFontSize(action.delta);
    case "resetFontSize":
      return settings.resetFontSize();
    case "openWorkspaceFolder":
      return quietly(openWorkspaceFolder(bridge));
    case "saveFile":
      return quietly(useEditorStore.getState().saveFile(action.workspaceId, action.path));
    case "saveReviewDiff":
      return quietly(pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.save()));
    case "markReviewedAndAdvance":
      return quietly(app.markFileReviewedAndAdvance(action.path));
    case "showSidebarTab":
      return app.setSidebarTab(action.tab);
    case "toggleDrawer":
      if (!terminals.drawerOpen) holdKeysForTerminal();
      return quietly(terminals.toggleDrawer(action.workspaceId));
    case "openTerminal":
      return newTerminal(bridge, action.workspaceId, false);
    case "toggleSplitTerminal":
      // The terminal window has no split of the main window's: a new terminal there.
      if (inTerminalWindow(bridge, action.workspaceId, () => terminals.openTerminal(action.workspaceId))) return;
      if (!terminals.splitSessionByWs[action.workspaceId]) holdKeysForTerminal();
      return quietly(terminals.toggleSplitTerminal(action.workspaceId));
    case "openHostProjects":
      return app.setRemotePathModalOpen(true);
    case "refreshWorkspace":
      return quietly(app.refreshWorkspaceData({ includeGraph: true }));
    case "setAppearance":
      return quietly(settings.setMode(action.mode, bridge));
    case "setColorScheme":
      return settings.setColorScheme(action.scheme);
  }
}

// A closed drawer opens first, so that the maximised drawer shows.
async function toggleMaximizeTerminal(ws: string | null): Promise<void> {
  if (!useTerminalStore.getState().drawerOpen) {
    if (!ws) return;
    holdKeysForTerminal();
    await useTerminalStore.getState().setDrawerOpen(ws, true);
  }
  useTerminalStore.getState().toggleMaximize();
}
