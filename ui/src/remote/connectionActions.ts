import { daemonClient } from "../api/daemonClient";
import { eventSocketUrl } from "../api/socketUrls";
import type { Bridge, ConnectionConfig } from "../bridge/bridge";
import { pairingTokenStoreOf } from "../bridge/browserBridge";
import {
  isLoopbackUrl,
  normalizeRemoteTarget,
  prepareRemoteConnection,
  saveRemoteHost,
  storeActiveRemoteTarget,
} from "./remoteTargets";
import { useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { holdKeysForTerminal, terminalHold } from "../terminal/terminalTypeAhead";
import { pageKeyHold } from "../stores/pageKeyHold";
import { quietly } from "../shared/quietly";
import { errorMessage } from "../shared/errorMessage";

const PAIRING_URL_HINT = /^https?:\/\//i;
const TOKEN_PARAMETER = /[?&#]token=/;

function pageOrigin(): string {
  return typeof window !== "undefined" ? window.location.origin : "";
}

/** What the pairing field holds, read as a connection: a pairing URL or a bare token. */
export function readPairingInput(text: string, fallbackBase: string): ConnectionConfig | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  if (PAIRING_URL_HINT.test(trimmed) || TOKEN_PARAMETER.test(trimmed)) return normalizeRemoteTarget(trimmed);
  const base = fallbackBase.endsWith("/") ? fallbackBase.slice(0, -1) : fallbackBase;
  return { baseUrl: base, wsUrl: eventSocketUrl(fallbackBase, trimmed), token: trimmed };
}

/** The pairing form's action; `clearField` is called once the entry has been accepted. */
export async function submitPairingToken(bridge: Bridge, text: string, clearField: () => void): Promise<void> {
  if (text.trim() === "") return;
  const app = useAppStore.getState();
  const fallback = app.connectedBaseUrl || daemonClient.getConnectionInfo().baseUrl || pageOrigin();
  let config: ConnectionConfig | null;
  try {
    config = readPairingInput(text, fallback);
  } catch {
    config = null;
  }
  if (!config) return;
  const remote = app.isRemoteConnection;
  // Remembered only once the page goes there: the user may keep what the page holds instead.
  const remember = () => {
    if (bridge.kind === "web-remote") {
      pairingTokenStoreOf(window).remember(config.baseUrl, config.token);
    } else if (remote) {
      const label = app.connectedHostName || config.baseUrl;
      saveRemoteHost({ label, baseUrl: config.baseUrl, token: config.token });
      storeActiveRemoteTarget({ baseUrl: config.baseUrl, token: config.token, label });
    }
  };
  let connection = config;
  if (remote) {
    try {
      connection = await prepareRemoteConnection(bridge, { ...config, displayBaseUrl: config.baseUrl });
    } catch {
      return;
    }
  }
  clearField();
  const options = { isRemote: remote, ...(app.connectedHostName ? { hostLabel: app.connectedHostName } : {}) };
  if (await useAppStore.getState().switchDaemonConnection(connection, options)) remember();
}

/** `stayed`: the user chose to keep what the page holds. */
export type LocalSwitch = { ok: true } | { ok: false; stayed: true } | { ok: false; failure: unknown };

/**
 * Connects the page to this machine's own daemon again, forgetting the remote target (in a
 * browser: the daemon that serves the page, with the token the page holds).
 */
export async function switchToLocalDaemon(bridge: Bridge, hostLabel?: string): Promise<LocalSwitch> {
  try {
    const config = await bridge.getConnectionConfig();
    const switched = await useAppStore.getState().switchDaemonConnection(config, {
      isRemote: bridge.kind !== "desktop-shell" && !isLoopbackUrl(config.baseUrl),
      ...(hostLabel ? { hostLabel } : {}),
    });
    if (!switched) return { ok: false, stayed: true };
    storeActiveRemoteTarget(null);
    return { ok: true };
  } catch (failure) {
    // The next start tries this machine's daemon, not the remote one the user left.
    storeActiveRemoteTarget(null);
    return { ok: false, failure };
  }
}

/** The connection screens' button: on a failure the screen stays as it is. */
export async function switchToThisMachine(bridge: Bridge): Promise<void> {
  await switchToLocalDaemon(bridge);
}

export async function openWorkspaceFolder(bridge: Bridge): Promise<void> {
  const app = useAppStore.getState();
  if (bridge.kind === "web-remote" || app.isRemoteConnection || !bridge.pickWorkspaceDirectory) {
    app.setRemotePathModalOpen(true);
    return;
  }
  let path: string | null;
  try {
    path = await bridge.pickWorkspaceDirectory();
  } catch (failure) {
    // The desktop refuses a choice the page could not use (a path that is not UTF-8) in its own words.
    const why = errorMessage(failure, "the folder chooser failed", { showBareText: true });
    app.pushToast({ kind: "error", message: `Unable to open workspace: ${why}` });
    return;
  }
  if (path) await useAppStore.getState().openWorkspaceByPath(path);
}

/**
 * A new terminal by the shortcut, the menu or the palette: in the terminal window while the
 * terminals have one (it comes forward with the new terminal chosen, and what is typed meanwhile
 * goes there, as for Ctrl+J), else in the drawer. `fromShortcut`: a key held down opens one.
 */
export function newTerminal(bridge: Bridge, workspaceId: string, fromShortcut = true): void {
  const terminals = useTerminalStore.getState();
  if (inTerminalWindow(bridge, workspaceId, () => terminals.openTerminal(workspaceId, { fromShortcut }))) return;
  holdKeysForTerminal();
  quietly(terminals.openTerminal(workspaceId, { fromShortcut }));
}

/**
 * While the terminals have a window of their own, a terminal asked for in the main window (a
 * new one, one in a folder, a split, the one shown for a path to insert) is the terminal
 * window's: `open` starts or finds it (none: the one the window shows), the window shows it,
 * selected, and comes forward, and what was typed meanwhile reaches it through the handover,
 * after `insert` (a path typed for the user). False when the terminals are in the main window.
 */
export function inTerminalWindow(
  bridge: Bridge,
  workspaceId: string,
  open: (() => Promise<{ id: string } | null>) | null,
  insert?: string,
): boolean {
  const openWindow = bridge.openTerminalWindow;
  if (!useTerminalStore.getState().undocked || !openWindow) return false;
  pageKeyHold.holdForAnotherWindow(terminalHold, insert);
  void (async () => {
    // A refused start drops what was held, saying so (the store's start error).
    const session = open === null ? null : await open();
    if (open !== null && session === null) return;
    const name = useAppStore.getState().workspaces.find((w) => w.id === workspaceId)?.name;
    try {
      await openWindow({
        workspaceId,
        ...(session !== null ? { sessionId: session.id } : {}),
        ...(name !== undefined ? { workspaceName: name } : {}),
        isDark: useSettingsStore.getState().resolvedTheme === "dark",
      });
    } catch (failure) {
      pageKeyHold.dropFor(terminalHold.id, `the terminal window did not open: ${errorMessage(failure, "no answer")}`);
    }
  })();
  return true;
}

export function toggleTerminal(bridge: Bridge, workspaceId: string): void {
  const terminals = useTerminalStore.getState();
  if (terminals.undocked && bridge.openTerminalWindow) {
    pageKeyHold.holdForAnotherWindow(terminalHold);
    const name = useAppStore.getState().workspaces.find((w) => w.id === workspaceId)?.name;
    quietly(
      bridge.openTerminalWindow({
        workspaceId,
        ...(name !== undefined ? { workspaceName: name } : {}),
        isDark: useSettingsStore.getState().resolvedTheme === "dark",
      }),
    );
    return;
  }
  if (!terminals.drawerOpen) holdKeysForTerminal();
  terminals.toggleDrawer(workspaceId);
}
