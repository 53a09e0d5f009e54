// Pure rules for a workspace's terminal sessions and the drawer's two slots (primary and
// split). The terminal store applies them; they never talk to the daemon.
import type { TerminalSessionInfo } from "../../api/wire";

export type TerminalSlot = "primary" | "split";

export interface SlotsState {
  drawerOpen: boolean;
  maximized: boolean;
  sessionsByWs: Record<string, TerminalSessionInfo[]>;
  activeSessionByWs: Record<string, string | null>;
  splitSessionByWs: Record<string, string | null>;
  focusedSlot: TerminalSlot;
  searchOpenBySession: Record<string, boolean>;
  customTitlesBySession: Record<string, string>;
  /** Sessions the daemon no longer has (it restarted): shown as ended, exited, until closed. */
  goneSessions: Record<string, true>;
}

function without<T>(map: Record<string, T>, ids: ReadonlySet<string>): Record<string, T> {
  const next: Record<string, T> = {};
  for (const [key, value] of Object.entries(map)) if (!ids.has(key)) next[key] = value;
  return next;
}

/** Removes sessions from a workspace and repairs its slots (every close and every
 * `TerminalRemoved` goes through here). */
export function removeSessions(state: SlotsState, ws: string, removed: ReadonlySet<string>): Partial<SlotsState> {
  const list = (state.sessionsByWs[ws] ?? []).filter((s) => !removed.has(s.id));
  const oldSplit = state.splitSessionByWs[ws] ?? null;
  let split = oldSplit !== null && !removed.has(oldSplit) ? oldSplit : null;
  const oldPrimary = state.activeSessionByWs[ws] ?? null;
  let primary = oldPrimary !== null && !removed.has(oldPrimary) ? oldPrimary : null;
  if (primary === null) {
    primary = list.find((s) => s.id !== split)?.id ?? list[0]?.id ?? null;
    if (primary !== null && primary === split) split = null;
  }
  const patch: Partial<SlotsState> = {
    sessionsByWs: { ...state.sessionsByWs, [ws]: list },
    activeSessionByWs: { ...state.activeSessionByWs, [ws]: primary },
    splitSessionByWs: { ...state.splitSessionByWs, [ws]: split },
    focusedSlot: state.focusedSlot === "split" && split !== null ? "split" : "primary",
    searchOpenBySession: without(state.searchOpenBySession, removed),
    customTitlesBySession: without(state.customTitlesBySession, removed),
    goneSessions: without(state.goneSessions, removed),
  };
  if (list.length === 0) {
    patch.drawerOpen = false;
    patch.maximized = false;
  }
  return patch;
}

/** Takes the daemon's list for a workspace, keeping the slots where they still name a
 * session. A session shown here when the list was asked for that the daemon does not list
 * (it restarted) stays, in its place, as an ended one: its tab says so instead of silently
 * taking what is typed. One added meanwhile stays as it is. */
export function syncSessions(
  state: SlotsState,
  ws: string,
  daemonList: TerminalSessionInfo[],
  shownWhenAsked: ReadonlySet<string>,
): Partial<SlotsState> {
  const fromDaemon = new Map(daemonList.map((s) => [s.id, s]));
  const shown = state.sessionsByWs[ws] ?? [];
  const shownIds = new Set(shown.map((s) => s.id));
  const gone = { ...state.goneSessions };
  const list = [
    ...shown.map((s) => {
      const current = fromDaemon.get(s.id);
      if (current) return current;
      if (!shownWhenAsked.has(s.id)) return s;
      gone[s.id] = true;
      return { ...s, exited: true };
    }),
    ...daemonList.filter((s) => !shownIds.has(s.id)),
  ];
  const listed = (id: string | null | undefined): id is string => id != null && list.some((s) => s.id === id);
  const oldPrimary = state.activeSessionByWs[ws];
  const primary = listed(oldPrimary) ? oldPrimary : (list[0]?.id ?? null);
  const oldSplit = state.splitSessionByWs[ws];
  const split = listed(oldSplit) && oldSplit !== primary ? oldSplit : null;
  return {
    sessionsByWs: { ...state.sessionsByWs, [ws]: list },
    activeSessionByWs: { ...state.activeSessionByWs, [ws]: primary },
    splitSessionByWs: { ...state.splitSessionByWs, [ws]: split },
    goneSessions: gone,
  };
}

/** The list with the session replaced in place, or appended when it is new. */
export function upsertSession(
  list: readonly TerminalSessionInfo[],
  session: TerminalSessionInfo,
): TerminalSessionInfo[] {
  const index = list.findIndex((s) => s.id === session.id);
  if (index < 0) return [...list, session];
  const next = list.slice();
  next[index] = session;
  return next;
}

export type UpdateOutcome =
  { kind: "closeCleanExit" } | { kind: "merge"; patch: Partial<SlotsState>; unreadExit: boolean };

/** What a `TerminalUpdated` for a session of `ws` does: a shell that ends cleanly
 * closes its tab; anything else is merged, and an unclean exit while the drawer is
 * closed is remembered for the top bar. */
export function applySessionUpdate(state: SlotsState, ws: string, session: TerminalSessionInfo): UpdateOutcome {
  const list = state.sessionsByWs[ws] ?? [];
  const before = list.find((s) => s.id === session.id);
  const newlyExited = before !== undefined && !before.exited && session.exited;
  if (newlyExited && session.exit_code === 0) return { kind: "closeCleanExit" };
  const primary = state.activeSessionByWs[ws] ?? session.id;
  return {
    kind: "merge",
    patch: {
      sessionsByWs: { ...state.sessionsByWs, [ws]: upsertSession(list, session) },
      activeSessionByWs: { ...state.activeSessionByWs, [ws]: primary },
    },
    unreadExit: newlyExited && !state.drawerOpen,
  };
}

/** The session that keyboard-directed actions address. */
export function focusedSessionId(state: SlotsState, ws: string): string | null {
  const primary = state.activeSessionByWs[ws] ?? null;
  if (state.focusedSlot === "split") return state.splitSessionByWs[ws] ?? primary;
  return primary;
}

function trimTrailingSlashes(path: string): string {
  let p = path;
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p;
}

function lastSegment(path: string): string | null {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : null;
}

/** Whether a session's folder is the wanted folder: an absolute wanted folder must be
 * equal; a relative one is taken inside the workspace root, or inside any folder named
 * like the root's last segment (the same project checked out elsewhere). */
export function cwdMatches(
  sessionCwd: string,
  workspaceRoot: string | null | undefined,
  wanted: string | null | undefined,
): boolean {
  const c = trimTrailingSlashes(sessionCwd);
  const w = (wanted ?? "").trim();
  if (w.startsWith("/")) return c === trimTrailingSlashes(w);
  const rel = w.replace(/^\/+/, "").replace(/\/+$/, "");
  if (workspaceRoot) {
    const r = trimTrailingSlashes(workspaceRoot);
    if (c === (rel === "" ? r : `${r}/${rel}`)) return true;
    const base = lastSegment(r);
    if (base === null) return false;
    return c.endsWith(rel === "" ? `/${base}` : `/${base}/${rel}`);
  }
  return rel === "" || c.endsWith(`/${rel}`);
}

export const DRAWER_HEIGHT = { fallback: 260, min: 140, max: 760 } as const;
export const DRAWER_WIDTH = { fallback: 480, min: 280, max: 960 } as const;

interface SizeRange {
  fallback: number;
  min: number;
  max: number;
}

/** A drawer size set by code or a drag: not finite gives the default. */
export function clampDrawerSize(value: number, range: SizeRange): number {
  if (!Number.isFinite(value)) return range.fallback;
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

/** A drawer size read from storage: missing, not a number or not positive gives the
 * default. */
export function readDrawerSize(stored: string | null, range: SizeRange): number {
  const value = Number(stored ?? "");
  if (!Number.isFinite(value) || value <= 0) return range.fallback;
  return clampDrawerSize(value, range);
}

export function readDockPosition(stored: string | null): "bottom" | "right" {
  return stored === "right" ? "right" : "bottom";
}
