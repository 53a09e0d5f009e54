// Close Tab: the focused terminal when the focus is in the drawer, else the focused editor tab.
// Requests within 150 ms of the last accepted one are dropped, since one key press can reach
// the page both as a key event and as the desktop menu's command.
import type { Mode } from "../stores/appStore";
import type { PaneId } from "../stores/editorStore";

export const CLOSE_TAB_REPEAT_MS = 150;

export interface CloseTabDeps {
  now(): number;
  /** The drawer is open and the focused element lies inside it. */
  focusInDrawer(): boolean;
  mode(): Mode;
  focusedTerminalSessionId(workspaceId: string): string | null;
  closeTerminal(workspaceId: string, sessionId: string): void;
  /** The focused editor pane and its active tab, when it has one. */
  focusedTab(workspaceId: string): { pane: PaneId; path: string } | null;
  closeTab(workspaceId: string, pane: PaneId, path: string): void;
}

export function createCloseTabOrTerminal(deps: CloseTabDeps): (workspaceId: string | null) => void {
  let lastAccepted = 0;
  return (workspaceId) => {
    if (!workspaceId) return;
    const now = deps.now();
    if (now - lastAccepted < CLOSE_TAB_REPEAT_MS) return;
    lastAccepted = now;
    if (deps.focusInDrawer()) {
      const session = deps.focusedTerminalSessionId(workspaceId);
      if (session) deps.closeTerminal(workspaceId, session);
      return;
    }
    if (deps.mode() !== "code") return;
    const tab = deps.focusedTab(workspaceId);
    if (tab) deps.closeTab(workspaceId, tab.pane, tab.path);
  };
}
