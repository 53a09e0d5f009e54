// The terminal panel: a header with the session's name and the terminal buttons, the
// workspace's sessions when there are several, and the views of the primary and split
// slots. Docked in the main window, or the whole body of the detached terminal window.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
import type { Bridge } from "../bridge/bridge";
import type { TerminalSessionInfo, WorkspaceInfo } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { withKey } from "../shared/keyBindings";
import { ResizeEdge } from "./DrawerResizeEdge";
import { deriveDrawerModel, displayTitle, sessionMenuPosition, terminalCwdLabel } from "./drawerModel";
import { TerminalView } from "./LazyTerminalView";
import { TerminalDrawerButtons } from "./TerminalDrawerButtons";
import { RenameField } from "./TerminalRenameField";
import { SessionMenuView, type SessionMenu } from "./TerminalSessionMenu";
import { SessionPill, SessionsSummary, SessionTab, type SessionLabelProps } from "./TerminalSessionTab";
import { useTerminalStore } from "./terminalStore";
import { holdKeysForTerminal, terminalHold } from "./terminalTypeAhead";
import { pageKeyHold } from "../stores/pageKeyHold";
import { followScreenReader } from "./screenReaderMode";
import "./terminal.css";
import { quietly } from "../shared/quietly";

export interface TerminalDrawerProps {
  bridge: Bridge;
  detached?: boolean;
}

export function TerminalDrawer({ bridge, detached = false }: TerminalDrawerProps) {
  const ws = useAppStore((s) => s.activeWorkspaceId);
  const workspaces = useAppStore((s) => s.workspaces);
  const drawerOpen = useTerminalStore((s) => s.drawerOpen);
  const undocked = useTerminalStore((s) => s.undocked);
  useEffect(() => followScreenReader(bridge), [bridge]);
  if (!ws) return null;
  if (!detached && (!drawerOpen || undocked)) return null;
  const workspace = workspaces.find((w) => w.id === ws) ?? null;
  return <DrawerPanel key={ws} bridge={bridge} detached={detached} ws={ws} workspace={workspace} />;
}

function DrawerPanel({
  bridge,
  detached,
  ws,
  workspace,
}: {
  bridge: Bridge;
  detached: boolean;
  ws: string;
  workspace: WorkspaceInfo | null;
}) {
  const state = useTerminalStore();
  const model = deriveDrawerModel(state, ws, detached);
  const startError = state.startErrorByWs[ws] ?? null;
  const root = workspace?.root_path ?? null;
  const regionRef = useRef<HTMLElement>(null);
  const [renaming, setRenaming] = useState<{ sessionId: string; text: string } | null>(null);
  const [menu, setMenu] = useState<SessionMenu | null>(null);

  const title = (s: TerminalSessionInfo) => displayTitle(s, state.customTitlesBySession);
  const shown = (s: TerminalSessionInfo) => s.id === model.primary?.id || s.id === model.split?.id;
  const startRename = (s: TerminalSessionInfo) => {
    setMenu(null);
    setRenaming({ sessionId: s.id, text: title(s) });
  };
  const commitRename = () => {
    if (renaming) state.renameTerminal(renaming.sessionId, renaming.text);
    setRenaming(null);
  };
  const openMenu = (event: ReactMouseEvent, sessionId: string) => {
    event.preventDefault();
    const at = sessionMenuPosition(
      { x: event.clientX, y: event.clientY },
      { width: window.innerWidth, height: window.innerHeight },
      model.anyExited,
    );
    setMenu({ sessionId, ...at });
  };

  const undock = () => {
    pageKeyHold.holdForAnotherWindow(terminalHold);
    state.setUndocked(true);
    quietly(
      bridge.openTerminalWindow?.({
        workspaceId: ws,
        sessionId: model.primary?.id,
        workspaceName: workspace?.name,
        isDark: useSettingsStore.getState().resolvedTheme === "dark",
      }),
    );
  };
  const dock = () => {
    quietly(bridge.closeTerminalWindow?.({ workspaceId: ws, sessionId: model.primary?.id }));
  };

  const docked = !detached;
  const sized = docked && !state.maximized;
  const regionStyle: CSSProperties = sized
    ? model.right
      ? { width: state.drawerWidth, flex: `0 0 ${state.drawerWidth}px` }
      : { height: state.drawerHeight, flex: `0 0 ${state.drawerHeight}px` }
    : { flex: "1 1 auto" };

  const labelProps = (s: TerminalSessionInfo): SessionLabelProps => ({
    ws,
    session: s,
    title: title(s),
    folder: terminalCwdLabel(s.cwd, root),
    renameField:
      renaming?.sessionId === s.id ? (
        <RenameField
          text={renaming.text}
          onChange={(text) => setRenaming({ sessionId: s.id, text })}
          onCommit={commitRename}
          onCancel={() => setRenaming(null)}
        />
      ) : null,
    onStartRename: () => startRename(s),
    onMenu: (event) => openMenu(event, s.id),
  });
  const sessionTab = (s: TerminalSessionInfo, compact: boolean) => (
    <SessionTab key={s.id} {...labelProps(s)} compact={compact} shown={shown(s)} isSplit={s.id === model.split?.id} />
  );

  const primary = model.primary;
  const headerLeft = () => {
    if (model.sessions.length < 2 && primary) return <SessionPill {...labelProps(primary)} />;
    if (model.several && primary) {
      return (
        <SessionsSummary
          ws={ws}
          session={primary}
          title={title(primary)}
          folder={terminalCwdLabel(primary.cwd, root)}
          count={model.sessions.length}
          anyExited={model.anyExited}
        />
      );
    }
    return null;
  };

  const emptyState = () => {
    if (docked && startError === null) return <div className="terminal-empty">Starting terminal session…</div>;
    return (
      <div className="terminal-empty">
        <span>No open terminal sessions in this workspace.</span>
        <div className="terminal-empty-buttons">
          <button
            type="button"
            className="terminal-text-button"
            onClick={() => {
              holdKeysForTerminal();
              void state.openTerminal(ws);
            }}
          >
            {withKey("New Terminal", "new_terminal")}
          </button>
          {detached && bridge.closeTerminalWindow && (
            <button type="button" className="terminal-text-button" onClick={dock}>
              Dock Window
            </button>
          )}
        </div>
      </div>
    );
  };

  return (
    <section
      ref={regionRef}
      aria-label="Integrated Terminal"
      className={`terminal-drawer${model.right ? " right" : " bottom"}${detached ? " detached" : ""}${sized ? " sized" : ""}`}
      style={regionStyle}
    >
      {sized && <ResizeEdge right={model.right} regionRef={regionRef} />}
      <div className="terminal-header">
        <div className="terminal-header-left">{headerLeft()}</div>
        <TerminalDrawerButtons ws={ws} model={model} bridge={bridge} detached={detached} undock={undock} dock={dock} />
      </div>
      {model.several && model.narrowRight && (
        <div className="terminal-strip" aria-label="Terminal Sessions">
          {model.sessions.map((s) => sessionTab(s, true))}
        </div>
      )}
      <div className="terminal-body">
        <div className="terminal-area">
          {primary ? (
            <>
              <TerminalView key={primary.id} workspaceId={ws} session={primary} slot="primary" pathLinks={!detached} />
              {model.split && (
                <TerminalView
                  key={model.split.id}
                  workspaceId={ws}
                  session={model.split}
                  slot="split"
                  activeBorder
                  pathLinks={!detached}
                />
              )}
            </>
          ) : (
            emptyState()
          )}
        </div>
        {model.several && !model.narrowRight && (
          <div className="terminal-column" aria-label="Terminal Sessions">
            {model.sessions.map((s) => sessionTab(s, false))}
          </div>
        )}
      </div>
      {menu && (
        <SessionMenuView
          menu={menu}
          ws={ws}
          isPrimary={menu.sessionId === primary?.id}
          isSplit={menu.sessionId === model.split?.id}
          sessionCount={model.sessions.length}
          anyExited={model.anyExited}
          onClose={() => setMenu(null)}
          onRename={() => {
            const s = model.sessions.find((x) => x.id === menu.sessionId);
            if (s) startRename(s);
          }}
        />
      )}
    </section>
  );
}
