import { create } from "zustand";
import type { ServerEvent, TerminalSessionInfo } from "../api/wire";
import { daemonClient } from "../api/daemonClient";

// Placeholder of the terminal store: the members and actions the application store and the
// main view rely on. The terminal work replaces it with slots, sizes and stored settings.

export type DockPosition = "bottom" | "right";

export interface TerminalState {
  sessionsByWs: Record<string, TerminalSessionInfo[]>;
  activeSessionByWs: Record<string, string | null>;
  drawerOpenByWs: Record<string, boolean>;
  drawerOpen: boolean;
  maximized: boolean;
  undocked: boolean;
  dockPosition: DockPosition;
  resetAll(): void;
  syncWorkspaceTerminals(workspaceId: string): Promise<void>;
  handleTerminalEvent(workspaceId: string | null, event: ServerEvent): void;
  setUndocked(flag: boolean): void;
  setDrawerOpen(workspaceId: string, open: boolean): void;
  setActiveSession(workspaceId: string, sessionId: string | null): void;
  toggleDrawer(workspaceId: string): void;
}

const empty = {
  sessionsByWs: {},
  activeSessionByWs: {},
  drawerOpenByWs: {},
  drawerOpen: false,
  maximized: false,
  undocked: false,
  dockPosition: "bottom" as DockPosition,
};

export const useTerminalStore = create<TerminalState>()((set, get) => ({
  ...empty,
  resetAll: () => set({ ...empty }),
  syncWorkspaceTerminals: async (workspaceId) => {
    try {
      const sessions = await daemonClient.listTerminals(workspaceId);
      set({ sessionsByWs: { ...get().sessionsByWs, [workspaceId]: sessions } });
    } catch {
      // Terminals only enrich the view.
    }
  },
  handleTerminalEvent: (workspaceId, event) => {
    if (!workspaceId) return;
    const sessions = get().sessionsByWs[workspaceId] ?? [];
    if (event.type === "TerminalUpdated") {
      const session = event.payload.session;
      const next = sessions.some((s) => s.id === session.id)
        ? sessions.map((s) => (s.id === session.id ? session : s))
        : [...sessions, session];
      set({ sessionsByWs: { ...get().sessionsByWs, [workspaceId]: next } });
    } else if (event.type === "TerminalRemoved") {
      const next = sessions.filter((s) => s.id !== event.payload.session_id);
      set({ sessionsByWs: { ...get().sessionsByWs, [workspaceId]: next } });
    }
  },
  setUndocked: (flag) => set({ undocked: flag }),
  setDrawerOpen: (workspaceId, open) => set({ drawerOpenByWs: { ...get().drawerOpenByWs, [workspaceId]: open }, drawerOpen: open }),
  setActiveSession: (workspaceId, sessionId) => set({ activeSessionByWs: { ...get().activeSessionByWs, [workspaceId]: sessionId } }),
  toggleDrawer: (workspaceId) => get().setDrawerOpen(workspaceId, !get().drawerOpen),
}));
