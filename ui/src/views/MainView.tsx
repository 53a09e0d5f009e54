import { useCallback, useEffect, useRef, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { useGlobalShortcuts } from "../shortcuts/useGlobalShortcuts";
import { buildActiveContext } from "./activeContext";
import { ConnectingScreen } from "./connection/ConnectingScreen";
import { DaemonDownNotice } from "./connection/DaemonDownNotice";
import { ErrorPanel } from "./connection/ErrorPanel";
import { PairingCard } from "./connection/PairingCard";
import { WelcomeScreen } from "./connection/WelcomeScreen";
import { EditorArea } from "../editor/EditorArea";
import { GitChangesPanel } from "../gitChanges/GitChangesPanel";
import { GitGraphView } from "../gitGraph/GitGraphView";
import { CommandPalette } from "../palette/CommandPalette";
import { ReviewView } from "../review/ReviewView";
import { handleMenuCommand } from "../shortcuts/menuCommands";
import { Sidebar } from "../sidebar/Sidebar";
import { TerminalDrawer } from "../terminal/TerminalDrawer";
import { pageKeyHold } from "../stores/pageKeyHold";
import { TopBar } from "../topBar/TopBar";
import { runSilentUpdateCheck } from "../updates/reportedUpdateCheck";
import { chooseStartupConnection, failureText } from "../remote/startupConnection";
import { REVIVAL_BACKOFF } from "../remote/localDaemonRevival";
import { backoffBaseMs } from "../api/retryBackoff";
import { useLocalDaemonRevival } from "../remote/useLocalDaemonRevival";
import { useLeavePrompt } from "./useLeavePrompt";
import { useCloseQuestion } from "./useCloseQuestion";
import { ViewBoundary } from "./ViewBoundary";
import { ConfirmDialog } from "../dialogs/confirm/ConfirmDialog";
import {
  AgentConnectionDialog,
  HostProjectBrowser,
  RemoteHostDialog,
  SettingsDialog,
  UpdateDialog,
} from "../dialogs/lazyDialogs";
import { ToastStack } from "./ToastStack";
import { quietly } from "../shared/quietly";
import { loadCodeEditorView } from "../editor/LazyCodeEditorView";
import { codeEditorSetUp } from "../editor/codeEditorSetUp";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";
import { preloadWhenIdle } from "../editor/preloadEditors";
import { loadReviewDiffEditor } from "../review/LazyReviewDiffEditor";

export const CONTEXT_REPORT_DELAY_MS = 150;
export const FIRST_UPDATE_CHECK_MS = 3000;
export const UPDATE_CHECK_EVERY_MS = 86_400_000;

/** Sends the editor context to the daemon 150 ms after the last of a burst of changes. */
function useActiveContextReport(startupComplete: boolean) {
  const wsStatus = useAppStore((s) => s.wsStatus);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const mode = useAppStore((s) => s.mode);
  const reviewSelectedPath = useAppStore((s) => s.reviewSelectedPath);
  const reviewBaseline = useAppStore((s) => s.reviewBaseline);
  const focusedPane = useEditorStore((s) => s.focusedPane);
  const activePrimary = useEditorStore((s) => s.activePrimaryByWs);
  const activeSplit = useEditorStore((s) => s.activeSplitByWs);
  const primaryTabs = useEditorStore((s) => s.primaryTabsByWs);
  const splitTabs = useEditorStore((s) => s.splitTabsByWs);
  const cursorInfo = useEditorStore((s) => s.cursorInfo);
  const selectionInfo = useEditorStore((s) => s.selectionInfo);
  useEffect(() => {
    if (!startupComplete || wsStatus !== "connected") return;
    const timer = setTimeout(() => {
      daemonClient.reportActiveContext(
        buildActiveContext(useAppStore.getState(), useEditorStore.getState(), Date.now()),
      );
    }, CONTEXT_REPORT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [
    startupComplete,
    wsStatus,
    activeWorkspaceId,
    mode,
    reviewSelectedPath,
    reviewBaseline,
    focusedPane,
    activePrimary,
    activeSplit,
    primaryTabs,
    splitTabs,
    cursorInfo,
    selectionInfo,
  ]);
}

/** Once the file tree shows its first rows, the editors load in idle time, ahead of first use.
 * The editor store gets the code editor's text models from here, for the page's lifetime. */
function useEditorPreload() {
  const treeShown = useAppStore((s) => s.tree.length > 0);
  useEffect(() => pageViews.codeEditor.mount(ONLY_VIEW, codeEditorSetUp), []);
  useEffect(() => {
    if (treeShown) preloadWhenIdle([loadCodeEditorView, loadReviewDiffEditor]);
  }, [treeShown]);
}

/** The silent update check: 3 s after start-up, then daily, only when the bridge can check. */
function useSilentUpdateCheck(bridge: Bridge, startupComplete: boolean) {
  useEffect(() => {
    if (!startupComplete || !bridge.checkForUpdates) return;
    let daily: ReturnType<typeof setInterval> | null = null;
    const first = setTimeout(() => {
      void runSilentUpdateCheck(bridge);
      daily = setInterval(() => void runSilentUpdateCheck(bridge), UPDATE_CHECK_EVERY_MS);
    }, FIRST_UPDATE_CHECK_MS);
    return () => {
      clearTimeout(first);
      if (daily) clearInterval(daily);
    };
  }, [bridge, startupComplete]);
}

/** One mount's start-up: torn down with the mount; in the desktop, its next check of the daemon. */
interface StartupRun {
  tornDown: boolean;
  failures: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export function MainView({ bridge }: { bridge: Bridge }) {
  const [startupComplete, setStartupComplete] = useState(false);
  // Set when the host could not even say which daemon to use (no client configured yet).
  const [startupFailure, setStartupFailure] = useState<string | null>(null);
  // Each mount is one run; a run that has been torn down stops at its next step.
  const currentRun = useRef<StartupRun>({ tornDown: false, failures: 0, timer: null });

  const authRequired = useAppStore((s) => s.authRequired);
  const error = useAppStore((s) => s.error);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const mode = useAppStore((s) => s.mode);
  const reviewHoldsWork = useAppStore((s) => s.reviewUnsavedEditPath !== null || s.reviewNoteDraftPath !== null);
  const drawerOpen = useTerminalStore((s) => s.drawerOpen);
  const maximized = useTerminalStore((s) => s.maximized);
  const undocked = useTerminalStore((s) => s.undocked);
  const dockPosition = useTerminalStore((s) => s.dockPosition);

  const connect = useCallback(
    async (run: StartupRun, retryNow = false) => {
      if (run.timer !== null) clearTimeout(run.timer);
      run.timer = null;
      let choice;
      try {
        choice = await chooseStartupConnection(bridge, { retryNow });
      } catch (failure) {
        if (run.tornDown) return;
        setStartupFailure(failureText(failure));
        // In the desktop this computer's daemon is checked for again, as when the page loses
        // it later: whatever kept it from running (another program on its port) may go.
        if (bridge.kind === "desktop-shell" && run.timer === null)
          run.timer = setTimeout(() => void connect(run), backoffBaseMs(REVIVAL_BACKOFF, run.failures++));
        return;
      }
      if (run.tornDown) return;
      setStartupFailure(null);
      daemonClient.configure(choice.config);
      daemonClient.connectWs();
      const shown = () => {
        if (!run.tornDown) setStartupComplete(true);
      };
      await useAppStore.getState().bootstrap({
        isRemote: choice.remote,
        ...(choice.hostLabel !== undefined ? { hostLabel: choice.hostLabel } : {}),
        onListed: shown,
      });
      shown();
    },
    [bridge],
  );

  useEffect(() => {
    const run: StartupRun = { tornDown: false, failures: 0, timer: null };
    currentRun.current = run;
    const removeMenu = bridge.onMenuCommand((id) => handleMenuCommand(bridge, id));
    const stopHandingOver = bridge.handTypedKeys
      ? pageKeyHold.handOverTo((typed) => quietly(bridge.handTypedKeys?.(typed)))
      : null;
    const removeTerminalWindow = bridge.onTerminalWindowEvent?.((event) => {
      const terminals = useTerminalStore.getState();
      if (event.type === "dock") {
        terminals.setUndocked(false);
        const workspaceId = event.workspaceId ?? useAppStore.getState().activeWorkspaceId;
        if (workspaceId) {
          terminals.setDrawerOpen(workspaceId, true);
          if (event.sessionId) terminals.setActiveSession(workspaceId, event.sessionId);
        }
      } else if (event.type === "closed") {
        terminals.setUndocked(false);
      }
    });
    const removeEvents = daemonClient.onEvent((envelope) => useAppStore.getState().handleWsEvent(envelope));
    const removeStatus = daemonClient.onStatusChange((status) => useAppStore.getState().setWsStatus(status));
    const removeReconnected = daemonClient.onReconnected(() =>
      quietly(useAppStore.getState().reloadAfterReconnection()),
    );
    let stopThemeSync: (() => void) | null = null;
    void (async () => {
      const stop = await useSettingsStore.getState().initThemeSync(bridge);
      if (run.tornDown) {
        stop();
        return;
      }
      stopThemeSync = stop;
      await connect(run);
    })();
    return () => {
      run.tornDown = true;
      if (run.timer !== null) clearTimeout(run.timer);
      stopThemeSync?.();
      removeEvents();
      removeStatus();
      removeReconnected();
      removeMenu();
      stopHandingOver?.();
      removeTerminalWindow?.();
      daemonClient.disconnectWs();
    };
  }, [bridge, connect]);

  useActiveContextReport(startupComplete);
  useEditorPreload();
  useLeavePrompt();
  useCloseQuestion(bridge);
  useGlobalShortcuts(bridge);
  useSilentUpdateCheck(bridge, startupComplete);
  const daemonDown = useLocalDaemonRevival(bridge);

  const retry = () => {
    if (startupFailure !== null) void connect(currentRun.current, true);
    else void useAppStore.getState().bootstrap();
  };

  let main: React.ReactNode = null;
  let mainName = "Welcome";
  // The review view has a place of its own: kept, hidden, in the other modes while it holds what
  // the user typed, which lives in the view, and not drawn anew by a change of mode.
  let keepReview = false;
  // Until the first connection is made or has failed: not a welcome that looks like a fresh
  // install. The centre says so, and the title row's status pill says nothing meanwhile.
  const connecting = !startupComplete && startupFailure === null;
  if (connecting) main = <ConnectingScreen />;
  else if (authRequired) main = <PairingCard bridge={bridge} />;
  else if (error !== null || startupFailure !== null)
    main = <ErrorPanel bridge={bridge} message={(error ?? startupFailure)!} onRetry={retry} />;
  else if (activeWorkspaceId) {
    if (mode === "code") [main, mainName] = [<EditorArea />, "Code"];
    else if (mode === "git") [main, mainName] = [<GitGraphView />, "Graph"];
    keepReview = mode === "review" || reviewHoldsWork;
  } else main = <WelcomeScreen bridge={bridge} />;

  const mainHidden = drawerOpen && !undocked && maximized;
  return (
    <div className="main-view">
      <ViewBoundary name="Title row">
        <TopBar bridge={bridge} connectionInCentre={connecting} />
      </ViewBoundary>
      <div className="window-row">
        <ViewBoundary name="Sidebar">
          <Sidebar
            bridge={bridge}
            changesPanel={
              <ViewBoundary name="Changes">
                <GitChangesPanel />
              </ViewBoundary>
            }
          />
        </ViewBoundary>
        <div className={`work-area ${dockPosition === "right" ? "work-area-row" : "work-area-column"}`}>
          <main className="main-region" hidden={mainHidden}>
            {daemonDown.failure !== null && (
              <DaemonDownNotice message={daemonDown.failure} onRetry={daemonDown.retry} />
            )}
            {main !== null && (
              <ViewBoundary key={mainName} name={mainName}>
                {main}
              </ViewBoundary>
            )}
            {keepReview && (
              <div style={{ display: mode === "review" ? "contents" : "none" }}>
                <ViewBoundary name="Review">
                  <ReviewView />
                </ViewBoundary>
              </div>
            )}
          </main>
          <ViewBoundary name="Terminal">
            <TerminalDrawer bridge={bridge} />
          </ViewBoundary>
        </div>
      </div>
      <ViewBoundary name="Dialogs">
        <CommandPalette bridge={bridge} />
        <AgentConnectionDialog />
        <RemoteHostDialog bridge={bridge} />
        <HostProjectBrowser />
        <SettingsDialog bridge={bridge} />
        <UpdateDialog bridge={bridge} />
        <ConfirmDialog />
      </ViewBoundary>
      <ToastStack />
    </div>
  );
}
