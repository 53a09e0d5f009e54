// The page of the detached terminal window: a title row and the detached drawer. It
// connects to the daemon on its own, follows the desktop's requests to show another
// workspace or session, and docks back into the main window on request.
import { useEffect, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { SettingsDialog } from "../dialogs/lazyDialogs";
import { chooseStartupConnection } from "../remote/startupConnection";
import { useLocalDaemonRevival } from "../remote/useLocalDaemonRevival";
import { TerminalDrawer } from "./TerminalDrawer";
import { useTerminalStore } from "./terminalStore";
import { terminalWindowKeyAction } from "./terminalWindowKeys";
import { holdKeysForTerminal, terminalHold } from "./terminalTypeAhead";
import { pageKeyHold } from "../stores/pageKeyHold";
import { focusInTerminal } from "../shortcuts/pageShortcutState";
import { errorMessage } from "../shared/errorMessage";
import "./terminal.css";
import { withKey } from "../shared/keyBindings";
import { quietly } from "../shared/quietly";
import { Icon } from "../shared/Icon";

/** Settings actions the window uses when the settings store offers them. */
interface SettingsActions {
  setSettingsOpen?(open: boolean): void;
  stepFontSize?(delta: number): void;
  resetFontSize?(): void;
}
const settingsActions = () => useSettingsStore.getState() as unknown as SettingsActions;

/** Shows a workspace (and optionally one of its sessions) in this window. */
async function selectTarget(workspaceId: string, sessionId: string | null): Promise<void> {
  if (workspaceId === "") return;
  useAppStore.setState({ activeWorkspaceId: workspaceId });
  const terminals = useTerminalStore.getState();
  await terminals.syncWorkspaceTerminals(workspaceId);
  const sessions = useTerminalStore.getState().sessionsByWs[workspaceId] ?? [];
  // Where every terminal has ended, what is typed is for a new shell.
  if (sessions.every((s) => s.exited)) {
    await useTerminalStore.getState().openTerminal(workspaceId);
  } else if (sessionId !== null && sessions.some((s) => s.id === sessionId)) {
    useTerminalStore.getState().setActiveSession(workspaceId, sessionId);
  } else {
    useTerminalStore.getState().focusActiveTerminal(workspaceId);
  }
}

function openTerminalByShortcut(): void {
  const ws = useAppStore.getState().activeWorkspaceId;
  if (!ws) return;
  holdKeysForTerminal();
  void useTerminalStore.getState().openTerminal(ws, { fromShortcut: true });
}

export function TerminalWindowView({ bridge }: { bridge: Bridge }) {
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const workspaces = useAppStore((s) => s.workspaces);
  // As the main window's page: after a loss, nothing goes out with the token until the desktop
  // names the daemon again (the main window says why it is not back).
  useLocalDaemonRevival(bridge);

  useEffect(() => {
    // The window opens to give a terminal the keyboard: what is typed until it has it is its,
    // after what the main window's page held for it, where a desktop hands that over.
    if (bridge.onTypedKeys) pageKeyHold.awaitHandover(terminalHold);
    else holdKeysForTerminal();
    const removeTypedKeys = bridge.onTypedKeys?.((typed) => pageKeyHold.receiveHandover(typed)) ?? null;
    let gone = false;
    let stopThemeSync: (() => void) | null = null;
    let removeEvents: (() => void) | null = null;
    let removeWindowEvents: (() => void) | null = null;
    let removeMenu: (() => void) | null = null;

    const listen = () => {
      removeWindowEvents =
        bridge.onTerminalWindowEvent?.((event) => {
          if (event.type !== "target" || !event.workspaceId) return;
          // Asked for again from the main window, which hands over what it held meanwhile.
          pageKeyHold.awaitHandover(terminalHold);
          selectTarget(event.workspaceId, event.sessionId ?? null).catch((failure: unknown) =>
            pageKeyHold.dropFor(
              terminalHold.id,
              `the terminal window could not show the terminal: ${errorMessage(failure, "no answer")}`,
            ),
          );
        }) ?? null;
      removeMenu = bridge.onMenuCommand((command) => {
        const ws = useAppStore.getState().activeWorkspaceId;
        if (command === "open_settings") settingsActions().setSettingsOpen?.(true);
        if (!ws) return;
        if (command === "new_terminal") {
          openTerminalByShortcut();
        } else if (command === "close_tab") {
          const focused = useTerminalStore.getState().getFocusedSessionId(ws);
          if (focused) void useTerminalStore.getState().closeTerminal(ws, focused);
          else quietly(bridge.closeTerminalWindow?.({ workspaceId: ws }));
        }
      });
    };

    void (async () => {
      const query = new URLSearchParams(window.location.search);
      const queryWorkspace = query.get("workspaceId") ?? "";
      const querySession = query.get("sessionId");
      stopThemeSync = await useSettingsStore.getState().initThemeSync(bridge);
      if (gone) return;
      try {
        const { config, remote } = await chooseStartupConnection(bridge);
        if (gone) return;
        useAppStore.setState({ isRemoteConnection: remote });
        daemonClient.configure(config);
        // No workspace is named to the event socket: every workspace's terminal events arrive.
        removeEvents = daemonClient.onEvent((envelope) =>
          useTerminalStore.getState().handleTerminalEvent(envelope.workspace_id, envelope.event),
        );
        daemonClient.connectWs();
        const workspaces = await daemonClient.listWorkspaces();
        if (gone) return;
        const target = queryWorkspace || workspaces[0]?.id || null;
        useAppStore.setState({ workspaces, activeWorkspaceId: target });
        if (target) await selectTarget(target, querySession);
        if (gone) return;
        setReady(true);
      } catch (failure) {
        if (gone) return;
        pageKeyHold.drop("the terminal window could not connect");
        setError(errorMessage(failure, "Failed connecting to daemon"));
        setReady(true);
      }
      listen();
    })();

    return () => {
      gone = true;
      removeTypedKeys?.();
      stopThemeSync?.();
      removeEvents?.();
      removeWindowEvents?.();
      removeMenu?.();
      daemonClient.disconnectWs();
    };
  }, [bridge]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const ws = useAppStore.getState().activeWorkspaceId;
      const action = terminalWindowKeyAction(event, ws !== null, focusInTerminal());
      if (action === null) return;
      event.preventDefault();
      const settings = settingsActions();
      if (action === "settings") settings.setSettingsOpen?.(true);
      else if (action === "newTerminal") openTerminalByShortcut();
      else if (action === "closeFocused" && ws) {
        const focused = useTerminalStore.getState().getFocusedSessionId(ws);
        if (focused) void useTerminalStore.getState().closeTerminal(ws, focused);
      } else if (action === "fontBigger") settings.stepFontSize?.(1);
      else if (action === "fontSmaller") settings.stepFontSize?.(-1);
      else if (action === "fontReset") settings.resetFontSize?.();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const workspace = workspaces.find((w) => w.id === activeWorkspaceId) ?? null;
  // As the desktop titles the window itself: the row and the window's title bar read alike.
  const name = workspace?.name.trim() ?? "";
  const title = name !== "" ? `Terminal — ${name}` : "Lurvik Terminal";
  return (
    <div className="terminal-window">
      <div
        className="terminal-window-title tahoe-glass-titlebar"
        data-lurvik-drag-region
        style={{ paddingLeft: bridge.titlebarLeftInsetPx, paddingRight: bridge.titlebarRightInsetPx }}
      >
        <div className="terminal-window-title-left" data-lurvik-drag-region>
          <Icon name="prompt" style={{ width: 14, height: 14 }} />
          <span className="terminal-window-title-text" data-lurvik-drag-region>
            {title}
          </span>
        </div>
        <button
          type="button"
          className="terminal-icon-button round"
          title={withKey("Settings", "open_settings")}
          aria-label="Settings"
          onClick={() => settingsActions().setSettingsOpen?.(true)}
        >
          <Icon name="gear" />
        </button>
      </div>
      <div className="terminal-window-body">
        {!ready ? (
          <div className="terminal-empty">Connecting terminal window…</div>
        ) : error !== null ? (
          <div className="terminal-empty terminal-window-error">{error}</div>
        ) : (
          <TerminalDrawer bridge={bridge} detached />
        )}
      </div>
      <SettingsDialog bridge={bridge} />
    </div>
  );
}
