// The terminal store: which sessions each workspace has on the daemon, which of them
// the drawer's two slots show, the drawer's place and size, and the terminal actions.
// One instance per page; it never reads or writes terminal bytes (the terminal view
// does, and mounts a handle on the terminals' view channel so the page can type into it).
import { create, type StoreApi, type UseBoundStore } from "zustand";
import {
  applySessionUpdate,
  clampDrawerSize,
  cwdMatches,
  DRAWER_HEIGHT,
  DRAWER_WIDTH,
  focusedSessionId,
  readDockPosition,
  readDrawerSize,
  removeSessions,
  syncSessions,
  upsertSession,
  type SlotsState,
  type TerminalSlot,
} from "./sessionSlots";
import type { CreateTerminalReq, ServerEvent, TerminalSessionInfo } from "../../api/wire";
import { errorMessage } from "../../shared/errorMessage";
import { readStored, writeStored } from "../../shared/browserStorage";
import type { ViewChannel } from "../viewChannel";

export type DockPosition = "bottom" | "right";

export interface TerminalHandle {
  sendInput(text: string): void;
  clear(): void;
  focus(): void;
}

export interface OpenTerminalOptions {
  fromShortcut?: boolean;
  cwd?: string;
  title?: string;
  cols?: number;
  rows?: number;
  initialCommand?: string;
  split?: boolean;
}

export interface TerminalStoreDeps {
  listTerminals(ws: string): Promise<TerminalSessionInfo[]>;
  createTerminal(ws: string, request: CreateTerminalReq): Promise<TerminalSessionInfo>;
  deleteTerminal(sessionId: string): Promise<unknown>;
  workspaceRoot(ws: string): string | null;
  /** Reports a failed action to the user (an error toast). */
  notifyError(message: string): void;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  now(): number;
  setTimer(run: () => void, ms: number): void;
  /** The mounted terminal views, by session id. */
  views: ViewChannel<TerminalHandle>;
}

export interface TerminalState extends SlotsState {
  undocked: boolean;
  dockPosition: DockPosition;
  drawerHeight: number;
  drawerWidth: number;
  unreadExitByWs: Record<string, "error" | null>;
  /** The daemon's refusal of the workspace's last terminal creation, until a session
   * shows up or another creation starts; the drawer then offers a retry instead of
   * waiting for a session that will not come. */
  startErrorByWs: Record<string, string | null>;

  syncWorkspaceTerminals(ws: string): Promise<void>;
  /** The page switched to the workspace: its sessions are listed and, when the docked drawer is
   * open and it has none, one is started (unless the page has moved on by then). */
  showWorkspace(ws: string, stillShown: () => boolean): Promise<void>;
  setDrawerOpen(ws: string, open: boolean): Promise<void>;
  toggleDrawer(ws: string): Promise<void>;
  openTerminal(ws: string, options?: OpenTerminalOptions): Promise<TerminalSessionInfo | null>;
  /** The running terminal in `cwd` (the workspace's root when none), shown, else a new one there. */
  openOrFocusTerminal(ws: string, cwd?: string): Promise<TerminalSessionInfo | null>;
  closeTerminal(ws: string, sessionId: string): Promise<void>;
  closeOtherTerminals(ws: string, keep: string): Promise<void>;
  closeExitedTerminals(ws: string): Promise<void>;
  closeAllTerminals(ws: string): Promise<void>;
  renameTerminal(sessionId: string, title: string): void;
  setActiveSession(ws: string, sessionId: string): void;
  setSplitSession(ws: string, sessionId: string | null): void;
  setFocusedSlot(slot: TerminalSlot): void;
  toggleSplitTerminal(ws: string): Promise<void>;
  setDrawerHeight(px: number): void;
  setDrawerWidth(px: number): void;
  setDockPosition(position: DockPosition): void;
  toggleDockPosition(): void;
  setUndocked(undocked: boolean): void;
  toggleMaximize(): void;
  toggleSearch(sessionId: string, open?: boolean): void;
  getFocusedSessionId(ws: string): string | null;
  sendInputToActive(ws: string, text: string): boolean;
  clearActiveTerminal(ws: string): void;
  /** Gives the keyboard to the focused slot's terminal, now or as soon as its view mounts. */
  focusActiveTerminal(ws: string): void;
  /** Whether a view mounting for the session is to take the keyboard (asked once). */
  takeFocusRequest(sessionId: string): boolean;
  handleTerminalEvent(ws: string | null | undefined, event: ServerEvent): void;
  resetAll(): void;
}

export interface TerminalStore {
  store: UseBoundStore<StoreApi<TerminalState>>;
}

const SHORTCUT_GUARD_MS = 150;
const FOCUS_AFTER_SELECT_MS = 20;
const FOCUS_AFTER_OPEN_DRAWER_MS = 30;
const FOCUS_AFTER_CREATE_MS = 40;
const KEY_HEIGHT = "lurvik.terminal.height";
const KEY_WIDTH = "lurvik.terminal.width";
const KEY_DOCK = "lurvik.terminal.dockPosition";

/** Everything but the drawer's place and size, as a new page starts. */
function emptySessionState(): Pick<
  TerminalState,
  | "drawerOpen"
  | "maximized"
  | "undocked"
  | "sessionsByWs"
  | "activeSessionByWs"
  | "splitSessionByWs"
  | "focusedSlot"
  | "searchOpenBySession"
  | "customTitlesBySession"
  | "goneSessions"
  | "unreadExitByWs"
  | "startErrorByWs"
> {
  return {
    drawerOpen: false,
    maximized: false,
    undocked: false,
    sessionsByWs: {},
    activeSessionByWs: {},
    splitSessionByWs: {},
    focusedSlot: "primary",
    searchOpenBySession: {},
    customTitlesBySession: {},
    goneSessions: {},
    unreadExitByWs: {},
    startErrorByWs: {},
  };
}

export function createTerminalStore(deps: TerminalStoreDeps): TerminalStore {
  const closedSessionIds = new Set<string>();
  let lastShortcutOpenAt = 0;

  // The session whose view is to take the keyboard. A view that is not mounted when asked
  // (the drawer still rendering, the emulator's code still loading) takes it as it mounts.
  let focusWanted: string | null = null;
  const focusNow = (sessionId: string) => {
    focusWanted = sessionId;
    const focused = deps.views.ask(sessionId, (view) => {
      view.focus();
      return true;
    });
    if (focused) focusWanted = null;
  };
  const focusLater = (sessionId: string | null, ms: number) => {
    if (sessionId === null) return;
    focusWanted = sessionId;
    deps.setTimer(() => {
      if (focusWanted === sessionId) focusNow(sessionId);
    }, ms);
  };
  const writeStorage = (key: string, value: string) => writeStored(key, value, deps.storage);
  const readStorage = (key: string) => readStored(key, deps.storage);

  const store = create<TerminalState>()((set, get) => {
    const deleteOnDaemon = (ids: string[]) =>
      Promise.allSettled(ids.map((id) => deps.deleteTerminal(id))).then(() => undefined);

    const closeMany = async (ws: string, ids: string[]) => {
      if (ids.length === 0) return;
      for (const id of ids) closedSessionIds.add(id);
      set(removeSessions(get(), ws, new Set(ids)));
      await deleteOnDaemon(ids);
    };

    return {
      ...emptySessionState(),
      dockPosition: readDockPosition(readStorage(KEY_DOCK)),
      drawerHeight: readDrawerSize(readStorage(KEY_HEIGHT), DRAWER_HEIGHT),
      drawerWidth: readDrawerSize(readStorage(KEY_WIDTH), DRAWER_WIDTH),

      async syncWorkspaceTerminals(ws) {
        const shownWhenAsked = new Set((get().sessionsByWs[ws] ?? []).map((s) => s.id));
        let listed: TerminalSessionInfo[];
        try {
          listed = await deps.listTerminals(ws);
        } catch {
          return;
        }
        const list = listed.filter((s) => !closedSessionIds.has(s.id));
        const patch: Partial<TerminalState> = syncSessions(get(), ws, list, shownWhenAsked);
        if (list.length > 0) patch.startErrorByWs = { ...get().startErrorByWs, [ws]: null };
        set(patch);
      },

      async showWorkspace(ws, stillShown) {
        await get().syncWorkspaceTerminals(ws);
        const { drawerOpen, undocked, sessionsByWs, startErrorByWs } = get();
        // The open drawer would otherwise wait for a session nobody starts.
        if (!drawerOpen || undocked || !stillShown() || (sessionsByWs[ws] ?? []).length > 0) return;
        if ((startErrorByWs[ws] ?? null) !== null) return;
        await get().openTerminal(ws);
      },

      async setDrawerOpen(ws, open) {
        if (!open) {
          set({ drawerOpen: false, maximized: false });
          return;
        }
        set({ drawerOpen: true, unreadExitByWs: { ...get().unreadExitByWs, [ws]: null } });
        await get().syncWorkspaceTerminals(ws);
        // Where every terminal has ended, what is typed next is for a shell: a new one.
        if ((get().sessionsByWs[ws] ?? []).every((s) => s.exited)) {
          await get().openTerminal(ws);
          return;
        }
        focusLater(get().getFocusedSessionId(ws), FOCUS_AFTER_OPEN_DRAWER_MS);
      },

      toggleDrawer(ws) {
        return get().setDrawerOpen(ws, !get().drawerOpen);
      },

      async openTerminal(ws, options = {}) {
        const hasTarget = options.cwd !== undefined || options.initialCommand !== undefined || options.split;
        if (options.fromShortcut && !hasTarget) {
          const now = deps.now();
          if (now - lastShortcutOpenAt < SHORTCUT_GUARD_MS) return null;
          lastShortcutOpenAt = now;
        }
        set({
          drawerOpen: true,
          unreadExitByWs: { ...get().unreadExitByWs, [ws]: null },
          startErrorByWs: { ...get().startErrorByWs, [ws]: null },
        });
        let session: TerminalSessionInfo;
        try {
          session = await deps.createTerminal(ws, {
            cwd: options.cwd ?? null,
            title: options.title ?? null,
            cols: options.cols ?? null,
            rows: options.rows ?? null,
            initial_command: options.initialCommand ?? null,
          });
        } catch (error) {
          const message = errorMessage(error, "New terminal failed");
          set({ startErrorByWs: { ...get().startErrorByWs, [ws]: message } });
          deps.notifyError(message);
          return null;
        }
        const state = get();
        const list = upsertSession(state.sessionsByWs[ws] ?? [], session);
        const primary = state.activeSessionByWs[ws] ?? null;
        const toSplit = options.split === true && primary !== null && primary !== session.id;
        set({
          sessionsByWs: { ...state.sessionsByWs, [ws]: list },
          activeSessionByWs: toSplit ? state.activeSessionByWs : { ...state.activeSessionByWs, [ws]: session.id },
          splitSessionByWs: toSplit ? { ...state.splitSessionByWs, [ws]: session.id } : state.splitSessionByWs,
          focusedSlot: toSplit ? "split" : "primary",
          startErrorByWs: { ...state.startErrorByWs, [ws]: null },
        });
        focusLater(session.id, FOCUS_AFTER_CREATE_MS);
        return session;
      },

      async openOrFocusTerminal(ws, cwd) {
        if ((get().sessionsByWs[ws] ?? []).length === 0) await get().syncWorkspaceTerminals(ws);
        const root = deps.workspaceRoot(ws);
        const running = (get().sessionsByWs[ws] ?? []).find((s) => !s.exited && cwdMatches(s.cwd, root, cwd));
        if (running) {
          set({ drawerOpen: true, unreadExitByWs: { ...get().unreadExitByWs, [ws]: null } });
          get().setActiveSession(ws, running.id);
          return running;
        }
        return get().openTerminal(ws, cwd ? { cwd } : undefined);
      },

      closeTerminal(ws, sessionId) {
        return closeMany(ws, [sessionId]);
      },
      closeOtherTerminals(ws, keep) {
        const ids = (get().sessionsByWs[ws] ?? []).filter((s) => s.id !== keep).map((s) => s.id);
        return closeMany(ws, ids);
      },
      closeExitedTerminals(ws) {
        const ids = (get().sessionsByWs[ws] ?? []).filter((s) => s.exited).map((s) => s.id);
        return closeMany(ws, ids);
      },
      closeAllTerminals(ws) {
        return closeMany(
          ws,
          (get().sessionsByWs[ws] ?? []).map((s) => s.id),
        );
      },

      renameTerminal(sessionId, title) {
        const trimmed = title.trim();
        const titles = { ...get().customTitlesBySession };
        if (trimmed === "") delete titles[sessionId];
        else titles[sessionId] = trimmed;
        set({ customTitlesBySession: titles });
      },

      setActiveSession(ws, sessionId) {
        const state = get();
        set({
          activeSessionByWs: { ...state.activeSessionByWs, [ws]: sessionId },
          splitSessionByWs:
            state.splitSessionByWs[ws] === sessionId
              ? { ...state.splitSessionByWs, [ws]: null }
              : state.splitSessionByWs,
          focusedSlot: "primary",
        });
        focusLater(sessionId, FOCUS_AFTER_SELECT_MS);
      },

      setSplitSession(ws, sessionId) {
        set({
          splitSessionByWs: { ...get().splitSessionByWs, [ws]: sessionId },
          focusedSlot: sessionId === null ? "primary" : "split",
        });
      },

      setFocusedSlot(slot) {
        set({ focusedSlot: slot });
      },

      async toggleSplitTerminal(ws) {
        if (get().splitSessionByWs[ws]) {
          set({ splitSessionByWs: { ...get().splitSessionByWs, [ws]: null }, focusedSlot: "primary" });
          return;
        }
        if (!get().drawerOpen) await get().setDrawerOpen(ws, true);
        const primary = get().activeSessionByWs[ws] ?? null;
        const other = (get().sessionsByWs[ws] ?? []).find((s) => s.id !== primary && !s.exited);
        if (other) {
          set({ splitSessionByWs: { ...get().splitSessionByWs, [ws]: other.id }, focusedSlot: "split" });
          focusLater(other.id, FOCUS_AFTER_SELECT_MS);
          return;
        }
        await get().openTerminal(ws, { split: true });
      },

      setDrawerHeight(px) {
        const height = clampDrawerSize(px, DRAWER_HEIGHT);
        writeStorage(KEY_HEIGHT, String(height));
        set({ drawerHeight: height });
      },
      setDrawerWidth(px) {
        const width = clampDrawerSize(px, DRAWER_WIDTH);
        writeStorage(KEY_WIDTH, String(width));
        set({ drawerWidth: width });
      },
      setDockPosition(position) {
        writeStorage(KEY_DOCK, position);
        set({ dockPosition: position, maximized: false });
      },
      toggleDockPosition() {
        get().setDockPosition(get().dockPosition === "right" ? "bottom" : "right");
      },
      setUndocked(undocked) {
        set(undocked ? { undocked, drawerOpen: false, maximized: false } : { undocked });
      },
      toggleMaximize() {
        set({ maximized: !get().maximized });
      },
      toggleSearch(sessionId, open) {
        const current = get().searchOpenBySession[sessionId] ?? false;
        set({
          searchOpenBySession: { ...get().searchOpenBySession, [sessionId]: open ?? !current },
        });
      },

      getFocusedSessionId(ws) {
        return focusedSessionId(get(), ws);
      },
      sendInputToActive(ws, text) {
        const id = get().getFocusedSessionId(ws);
        if (id === null) return false;
        const typed = deps.views.ask(id, (view) => {
          view.sendInput(text);
          view.focus();
          return true;
        });
        return typed ?? false;
      },
      clearActiveTerminal(ws) {
        const id = get().getFocusedSessionId(ws);
        if (id !== null) deps.views.ask(id, (view) => view.clear());
      },
      focusActiveTerminal(ws) {
        const id = get().getFocusedSessionId(ws);
        if (id !== null) focusNow(id);
      },
      takeFocusRequest(sessionId) {
        if (focusWanted !== sessionId) return false;
        focusWanted = null;
        return true;
      },

      handleTerminalEvent(eventWs, event) {
        if (event.type === "TerminalUpdated") {
          const session = event.payload.session;
          if (closedSessionIds.has(session.id)) return;
          const ws = eventWs ?? session.workspace_id;
          const outcome = applySessionUpdate(get(), ws, session);
          if (outcome.kind === "closeCleanExit") {
            void get().closeTerminal(ws, session.id);
            return;
          }
          // Looked at again when applying: a close may have started meanwhile.
          if (closedSessionIds.has(session.id)) return;
          const unread = get().unreadExitByWs;
          set({
            ...outcome.patch,
            unreadExitByWs: outcome.unreadExit ? { ...unread, [ws]: "error" } : unread,
            startErrorByWs: { ...get().startErrorByWs, [ws]: null },
          });
        } else if (event.type === "TerminalRemoved") {
          const id = event.payload.session_id;
          closedSessionIds.add(id);
          const removed = new Set([id]);
          for (const [ws, list] of Object.entries(get().sessionsByWs)) {
            if (list.some((s) => s.id === id)) set(removeSessions(get(), ws, removed));
          }
          const search = { ...get().searchOpenBySession };
          const titles = { ...get().customTitlesBySession };
          delete search[id];
          delete titles[id];
          set({ searchOpenBySession: search, customTitlesBySession: titles });
        }
      },

      resetAll() {
        closedSessionIds.clear();
        focusWanted = null;
        lastShortcutOpenAt = 0;
        // The drawer's place and size stay.
        set(emptySessionState());
      },
    };
  });

  return { store };
}
