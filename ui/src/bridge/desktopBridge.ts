import type {
  Bridge,
  CloseTerminalWindowRequest,
  ConnectionConfig,
  LocalHostStatusPayload,
  TailscalePeerPayload,
  TerminalWindowEvent,
  TerminalWindowRequest,
  TypedKeys,
  Unsubscribe,
  UpdateCheckResult,
} from "./bridge";
import type { DesktopTransport } from "./desktopTransport";

// Registration with the shell is asynchronous; the remover is handed back at once and
// also works when called before the registration has completed.
function deferredListener(register: () => Promise<() => void>): Unsubscribe {
  let disposed = false;
  let remove: (() => void) | null = null;
  register().then(
    (removeListener) => {
      if (disposed) removeListener();
      else remove = removeListener;
    },
    () => {
      // A failed registration leaves a listener that never fires.
    },
  );
  return () => {
    disposed = true;
    if (remove) {
      const r = remove;
      remove = null;
      r();
    }
  };
}

interface RawUpdateCheck {
  status: string;
  currentVersion: string;
  currentBuild: number | null;
  latestVersion: string | null;
  latestBuild: number | null;
  notes: string | null;
  message: string | null;
}

/** The keys the desktop passes on as the main page wrote them; null for anything else. */
function readTypedKeys(payload: unknown): TypedKeys[] | null {
  if (typeof payload !== "string") return null;
  try {
    const typed: unknown = JSON.parse(payload);
    const isPiece = (piece: unknown) =>
      typeof piece === "object" &&
      piece !== null &&
      typeof (piece as TypedKeys).data === "string" &&
      typeof (piece as TypedKeys).paste === "boolean";
    return Array.isArray(typed) && typed.every(isPiece) ? (typed as TypedKeys[]) : null;
  } catch {
    return null;
  }
}

function toUpdateCheckResult(raw: RawUpdateCheck): UpdateCheckResult {
  const status = raw.status === "available" ? "available" : raw.status === "dev_build" ? "dev_build" : "up_to_date";
  const result: UpdateCheckResult = { status, currentVersion: raw.currentVersion };
  if (raw.currentBuild != null) result.currentBuild = raw.currentBuild;
  if (raw.latestVersion != null) result.latestVersion = raw.latestVersion;
  if (raw.latestBuild != null) result.latestBuild = raw.latestBuild;
  if (raw.notes != null) result.notes = raw.notes;
  if (raw.message != null) result.message = raw.message;
  return result;
}

export function createDesktopBridge(shell: DesktopTransport): Bridge {
  const invoke = <T>(command: string, args?: Record<string, unknown>) => shell.invoke(command, args) as Promise<T>;
  return {
    kind: "desktop-shell",
    // Where the shell put the window's buttons (on most Linux desktops: on the right only).
    titlebarLeftInsetPx: shell.titlebarInsets?.left ?? 12,
    titlebarRightInsetPx: shell.titlebarInsets?.right ?? 12,
    getConnectionConfig: (options) =>
      invoke<ConnectionConfig>("get_daemon_connection", { retryNow: options?.retryNow === true }),
    getLocalHostStatus: () => invoke<LocalHostStatusPayload>("get_local_host_status"),
    setLocalHostNetworkMode: (mode) => invoke<LocalHostStatusPayload>("set_local_host_network_mode", { mode }),
    discoverTailscalePeers: () => invoke<TailscalePeerPayload[]>("discover_tailscale_daemons"),
    openRemoteTunnel: (targetUrl) => invoke<string>("open_remote_tunnel", { targetUrl }),
    setAppearanceMode: async (mode) =>
      (await invoke<unknown>("set_appearance_mode", { mode })) === "light" ? "light" : "dark",
    onSystemThemeChanged: (callback) =>
      deferredListener(() => shell.onThemeChanged((event) => callback(event.payload === "light" ? "light" : "dark"))),
    setLiquidGlass: async (enabled, isDark) => {
      await invoke<unknown>("set_liquid_glass", { enabled, isDark });
    },
    pickWorkspaceDirectory: async () => {
      const chosen = await shell.openDialog({ directory: true, multiple: false, title: "Open Project Workspace" });
      return typeof chosen === "string" ? chosen : null;
    },
    onMenuCommand: (callback) =>
      deferredListener(() => shell.listen("menu-command", (event) => callback(event.payload as string))),
    checkForUpdates: async () => toUpdateCheckResult(await invoke<RawUpdateCheck>("check_app_update")),
    installUpdate: async () => {
      await invoke<unknown>("install_app_update");
    },
    openTerminalWindow: async (request: TerminalWindowRequest) => {
      await invoke<unknown>("open_terminal_window", {
        workspaceId: request.workspaceId,
        sessionId: request.sessionId ?? null,
        workspaceName: request.workspaceName ?? null,
        isDark: request.isDark,
      });
    },
    closeTerminalWindow: async (request?: CloseTerminalWindowRequest) => {
      await invoke<unknown>("dock_terminal_window", {
        workspaceId: request?.workspaceId ?? null,
        sessionId: request?.sessionId ?? null,
      });
    },
    onTerminalWindowEvent: (callback) =>
      deferredListener(() =>
        shell.listen("terminal-window-event", (event) => callback(event.payload as TerminalWindowEvent)),
      ),
    handTypedKeys: async (typed) => {
      await invoke<unknown>("hand_typed_keys", { typed: typed === null ? null : JSON.stringify(typed) });
    },
    onTypedKeys: (callback) =>
      deferredListener(() => shell.listen("terminal-typed-keys", (event) => callback(readTypedKeys(event.payload)))),
    getScreenReaderEnabled: async () => (await invoke<unknown>("get_screen_reader_enabled")) === true,
    onScreenReaderChanged: (callback) =>
      deferredListener(() => shell.listen("screen-reader-changed", (event) => callback(event.payload === true))),
    onCloseRequested: (callback) => deferredListener(() => shell.listen("close-requested", () => callback())),
    answerCloseRequest: async (unsaved) => {
      await invoke<unknown>("answer_close_request", { unsaved });
    },
    onSaveAllRequested: (callback) => deferredListener(() => shell.listen("save-all-requested", () => callback())),
    answerSaveAll: async (failure) => {
      await invoke<unknown>("answer_save_all", { failure });
    },
  };
}
