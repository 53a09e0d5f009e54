// What the terminal drawer shows, derived from the terminal store on every render.
import { focusedSessionId, type SlotsState } from "../stores/terminal/sessionSlots";
import type { TerminalSessionInfo } from "../api/wire";

export interface DrawerModel {
  sessions: TerminalSessionInfo[];
  primary: TerminalSessionInfo | null;
  split: TerminalSessionInfo | null;
  focusedId: string | null;
  anyExited: boolean;
  several: boolean;
  right: boolean;
  narrowRight: boolean;
}

const NARROW_RIGHT_BELOW_PX = 660;

export function deriveDrawerModel(
  state: SlotsState & { dockPosition: "bottom" | "right"; drawerWidth: number },
  ws: string,
  detached: boolean,
): DrawerModel {
  const sessions = state.sessionsByWs[ws] ?? [];
  const primaryId = state.activeSessionByWs[ws] ?? sessions[0]?.id ?? null;
  const primary = sessions.find((s) => s.id === primaryId) ?? sessions[0] ?? null;
  const splitId = state.splitSessionByWs[ws] ?? null;
  const split = splitId !== null && splitId !== primary?.id ? (sessions.find((s) => s.id === splitId) ?? null) : null;
  const right = !detached && state.dockPosition === "right";
  return {
    sessions,
    primary,
    split,
    focusedId: focusedSessionId(state, ws) ?? primary?.id ?? null,
    anyExited: sessions.some((s) => s.exited),
    several: sessions.length >= 2,
    right,
    narrowRight: right && state.drawerWidth < NARROW_RIGHT_BELOW_PX,
  };
}

export function displayTitle(session: TerminalSessionInfo, customTitles: Record<string, string>): string {
  const custom = customTitles[session.id]?.trim() ?? "";
  return custom !== "" ? custom : session.title;
}

function lastSegment(path: string): string | null {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : null;
}

/** A short label for a session's folder, or null when it is the workspace root. */
export function terminalCwdLabel(cwd: string, root: string | null | undefined): string | null {
  let c = cwd.trim();
  while (c.length > 1 && c.endsWith("/")) c = c.slice(0, -1);
  if (c === "") return null;
  if (root) {
    const r = root.length > 1 ? root.replace(/\/+$/, "") : root;
    if (c === r) return null;
    if (c.startsWith(`${r}/`)) return c.slice(r.length + 1);
    const base = lastSegment(r);
    if (base !== null) {
      if (c.endsWith(`/${base}`)) return null;
      const marker = `/${base}/`;
      const at = c.lastIndexOf(marker);
      if (at >= 0) return c.slice(at + marker.length);
    }
  }
  return lastSegment(c);
}

const STATUS_ADD = "var(--status-add)";
const STATUS_DEL = "var(--status-del)";
const ACCENT = "var(--accent)";
const TEXT_TERTIARY = "var(--text-tertiary)";

/** CSS colour of a session's terminal icon. */
export function sessionStatusColor(session: TerminalSessionInfo, shown: boolean): string {
  if (session.exited) return session.exit_code === 0 ? STATUS_ADD : STATUS_DEL;
  return shown ? ACCENT : TEXT_TERTIARY;
}

export const SESSION_MENU_WIDTH = 196;

/** Where the session menu opens so that its assumed box stays 8 px inside the window. */
export function sessionMenuPosition(
  pointer: { x: number; y: number },
  viewport: { width: number; height: number },
  anyExited: boolean,
): { x: number; y: number } {
  const height = anyExited ? 210 : 180;
  return {
    x: Math.max(8, Math.min(pointer.x, viewport.width - SESSION_MENU_WIDTH - 8)),
    y: Math.max(8, Math.min(pointer.y, viewport.height - height - 8)),
  };
}
