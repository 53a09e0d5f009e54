// The terminal panel: a header with the session's name and the terminal buttons, the
// workspace's sessions when there are several, and the views of the primary and split
// slots. Docked in the main window, or the whole body of the detached terminal window.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import type { Bridge } from "../bridge/bridge";
import type { TerminalSessionInfo, WorkspaceInfo } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { deriveDrawerModel, displayTitle, sessionMenuPosition, sessionStatusColor, terminalCwdLabel, SESSION_MENU_WIDTH } from "./drawerModel";
import { TerminalView } from "./LazyTerminalView";
import { useTerminalStore } from "./terminalStore";
import { followScreenReader } from "./screenReaderMode";
import { CloseIcon } from "../views/icons";
import {
  CollapseIcon,
  ColumnsIcon,
  ChevronDownIcon,
  ExpandIcon,
  ExternalWindowIcon,
  PanelBottomIcon,
  PanelRightIcon,
  PlusIcon,
  SearchIcon,
  TerminalIcon,
  TrashIcon,
} from "./terminalIcons";
import "./terminal.css";
import { keyLabel, withKey } from "../shortcuts/keyBindings";

interface SessionMenu {
  sessionId: string;
  x: number;
  y: number;
}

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

function DrawerPanel({ bridge, detached, ws, workspace }: { bridge: Bridge; detached: boolean; ws: string; workspace: WorkspaceInfo | null }) {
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
    state.setUndocked(true);
    void bridge
      .openTerminalWindow?.({
        workspaceId: ws,
        sessionId: model.primary?.id,
        workspaceName: workspace?.name,
        isDark: useSettingsStore.getState().resolvedTheme === "dark",
      })
      .catch(() => undefined);
  };
  const dock = () => {
    void bridge.closeTerminalWindow?.({ workspaceId: ws, sessionId: model.primary?.id }).catch(() => undefined);
  };

  const docked = !detached;
  const sized = docked && !state.maximized;
  const regionStyle: CSSProperties = sized
    ? model.right
      ? { width: state.drawerWidth, flex: `0 0 ${state.drawerWidth}px` }
      : { height: state.drawerHeight, flex: `0 0 ${state.drawerHeight}px` }
    : { flex: "1 1 auto" };

  const renameField = (s: TerminalSessionInfo) =>
    renaming?.sessionId === s.id ? (
      <RenameField
        text={renaming.text}
        onChange={(text) => setRenaming({ sessionId: s.id, text })}
        onCommit={commitRename}
        onCancel={() => setRenaming(null)}
      />
    ) : null;

  const sessionTab = (s: TerminalSessionInfo, compact: boolean) => {
    const editing = renaming?.sessionId === s.id;
    const isSplit = s.id === model.split?.id;
    const label = terminalCwdLabel(s.cwd, root);
    return (
      <div
        key={s.id}
        role="button"
        tabIndex={0}
        className={`terminal-tab${compact ? " compact" : ""}${shown(s) ? " selected" : ""}`}
        data-session-id={s.id}
        onClick={() => state.setActiveSession(ws, s.id)}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget) return;
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            state.setActiveSession(ws, s.id);
          }
        }}
        onAuxClick={(event) => {
          if (event.button === 1) void state.closeTerminal(ws, s.id);
        }}
        onDoubleClick={() => startRename(s)}
        onContextMenu={(event) => openMenu(event, s.id)}
      >
        <div className="terminal-tab-line">
          <TerminalIcon style={{ color: sessionStatusColor(s, shown(s)), flex: "none" }} />
          {renameField(s) ?? <span className="terminal-tab-title">{title(s)}</span>}
          {!editing && isSplit && <span className="terminal-badge">split</span>}
          {!editing && s.exited && <span className="terminal-badge">{s.exit_code ?? 0}</span>}
          <button
            type="button"
            className="terminal-icon-button small"
            aria-label={`Close ${title(s)}`}
            title={`Close ${title(s)}`}
            onClick={(event) => {
              event.stopPropagation();
              void state.closeTerminal(ws, s.id);
            }}
          >
            <CloseIcon />
          </button>
        </div>
        {!compact && !editing && label && <div className="terminal-tab-folder">{label}</div>}
      </div>
    );
  };

  const primary = model.primary;
  const headerLeft = () => {
    if (model.sessions.length < 2 && primary) {
      const label = terminalCwdLabel(primary.cwd, root);
      const editing = renaming?.sessionId === primary.id;
      return (
        <div
          className="terminal-pill"
          data-session-id={primary.id}
          onDoubleClick={() => startRename(primary)}
          onAuxClick={(event) => {
            if (event.button === 1) void state.closeTerminal(ws, primary.id);
          }}
          onContextMenu={(event) => openMenu(event, primary.id)}
        >
          <TerminalIcon style={{ color: sessionStatusColor(primary, true), flex: "none" }} />
          {renameField(primary) ?? <span className="terminal-tab-title">{title(primary)}</span>}
          {!editing && label && <span className="terminal-folder-label">· {label}</span>}
          {primary.exited && <span className="terminal-badge">{primary.exit_code ?? 0}</span>}
          <button
            type="button"
            className="terminal-icon-button small"
            aria-label={`Close ${title(primary)}`}
            title={`Close ${title(primary)}`}
            onClick={() => void state.closeTerminal(ws, primary.id)}
          >
            <CloseIcon />
          </button>
        </div>
      );
    }
    if (model.several && primary) {
      const label = terminalCwdLabel(primary.cwd, root);
      return (
        <div className="terminal-summary">
          <TerminalIcon style={{ color: sessionStatusColor(primary, true), flex: "none" }} />
          <span className="terminal-tab-title">{title(primary)}</span>
          {label && <span className="terminal-folder-label">{label}</span>}
          <span className="terminal-count">{model.sessions.length} terminals</span>
          {model.anyExited && (
            <button type="button" className="terminal-text-button" onClick={() => void state.closeExitedTerminals(ws)}>
              Close Exited
            </button>
          )}
        </div>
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
          <button type="button" className="terminal-text-button" onClick={() => void state.openTerminal(ws)}>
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

  const splitShown = model.split !== null;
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
        <div className="terminal-header-right">
          <HeaderButton title={withKey("New Terminal", "new_terminal")} label="New Terminal" onClick={() => void state.openTerminal(ws)}>
            <PlusIcon />
          </HeaderButton>
          <HeaderButton title="Split Terminal" label="Split Terminal" pressed={splitShown} onClick={() => void state.toggleSplitTerminal(ws)}>
            <ColumnsIcon />
          </HeaderButton>
          <HeaderButton
            title={withKey("Find in Terminal", "terminal_find", { inTerminal: true })}
            label="Find in Terminal"
            disabled={model.focusedId === null}
            onClick={() => model.focusedId && state.toggleSearch(model.focusedId)}
          >
            <SearchIcon />
          </HeaderButton>
          <HeaderButton title={withKey("Clear Terminal", "command_palette", { inTerminal: true })} label="Clear Terminal" disabled={model.focusedId === null} onClick={() => state.clearActiveTerminal(ws)}>
            <TrashIcon />
          </HeaderButton>
          {docked && (
            <HeaderButton
              title={model.right ? "Dock Terminal Bottom" : "Dock Terminal Right"}
              label={model.right ? "Dock Terminal Bottom" : "Dock Terminal Right"}
              onClick={() => state.toggleDockPosition()}
            >
              {model.right ? <PanelBottomIcon /> : <PanelRightIcon />}
            </HeaderButton>
          )}
          {docked && bridge.openTerminalWindow && (
            <HeaderButton title="Undock Terminal Window" label="Undock Terminal" onClick={undock}>
              <ExternalWindowIcon />
            </HeaderButton>
          )}
          {detached && bridge.closeTerminalWindow && (
            <button type="button" className="terminal-text-button" title="Dock Terminal Back Into Main Window" aria-label="Dock Terminal" onClick={dock}>
              <PanelBottomIcon /> Dock
            </button>
          )}
          {docked && (
            <HeaderButton
              title={withKey(state.maximized ? "Restore Terminal Size" : "Maximize Terminal", "maximize_terminal")}
              label={state.maximized ? "Restore Terminal Height" : "Maximize Terminal"}
              pressed={state.maximized}
              onClick={() => state.toggleMaximize()}
            >
              {state.maximized ? <CollapseIcon /> : <ExpandIcon />}
            </HeaderButton>
          )}
          {docked && (
            <HeaderButton title={withKey("Hide Terminal", "toggle_terminal_backquote")} label="Hide Terminal" onClick={() => void state.setDrawerOpen(ws, false)}>
              <ChevronDownIcon />
            </HeaderButton>
          )}
        </div>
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
                <TerminalView key={model.split.id} workspaceId={ws} session={model.split} slot="split" activeBorder pathLinks={!detached} />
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

function HeaderButton(props: { title: string; label: string; pressed?: boolean; disabled?: boolean; onClick(): void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      className={`terminal-icon-button${props.pressed ? " pressed" : ""}`}
      title={props.title}
      aria-label={props.label}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function RenameField({ text, onChange, onCommit, onCancel }: { text: string; onChange(text: string): void; onCommit(): void; onCancel(): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit();
    else onCancel();
  };
  return (
    <input
      ref={ref}
      className="terminal-rename"
      aria-label="Rename terminal"
      value={text}
      onChange={(event) => onChange(event.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter") finish(true);
        else if (event.key === "Escape") finish(false);
      }}
      onClick={(event) => event.stopPropagation()}
      onDoubleClick={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.stopPropagation()}
    />
  );
}

function ResizeEdge({ right, regionRef }: { right: boolean; regionRef: React.RefObject<HTMLElement | null> }) {
  const drag = useRef<{ x: number; y: number; width: number; height: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent) => {
    const state = useTerminalStore.getState();
    const rect = regionRef.current?.getBoundingClientRect();
    drag.current = {
      x: event.clientX,
      y: event.clientY,
      width: rect && rect.width > 0 ? rect.width : state.drawerWidth,
      height: rect && rect.height > 0 ? rect.height : state.drawerHeight,
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const start = drag.current;
    if (!start) return;
    const state = useTerminalStore.getState();
    if (right) state.setDrawerWidth(start.width + (start.x - event.clientX));
    else state.setDrawerHeight(start.height + (start.y - event.clientY));
  };
  const end = () => {
    drag.current = null;
  };
  return (
    <div
      role="separator"
      aria-orientation={right ? "vertical" : "horizontal"}
      aria-label="Resize terminal drawer"
      className={`terminal-resize-edge ${right ? "vertical" : "horizontal"}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}

interface SessionMenuProps {
  menu: SessionMenu;
  ws: string;
  isPrimary: boolean;
  isSplit: boolean;
  sessionCount: number;
  anyExited: boolean;
  onClose(): void;
  onRename(): void;
}

function SessionMenuView({ menu, ws, isPrimary, isSplit, sessionCount, anyExited, onClose, onRename }: SessionMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  const store = useTerminalStore.getState;
  const item = (label: string, run: () => void, options: { disabled?: boolean; hint?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      className="terminal-menu-item"
      disabled={options.disabled}
      onClick={() => {
        onClose();
        run();
      }}
    >
      <span>{label}</span>
      {options.hint && <span className="terminal-menu-hint">{options.hint}</span>}
    </button>
  );
  const split = () => {
    if (isPrimary) void store().toggleSplitTerminal(ws);
    else if (isSplit) store().setSplitSession(ws, null);
    else store().setSplitSession(ws, menu.sessionId);
  };
  return createPortal(
    <div
      ref={ref}
      role="menu"
      className="terminal-menu tahoe-glass-popover"
      style={{ left: menu.x, top: menu.y, minWidth: SESSION_MENU_WIDTH }}
      onPointerDown={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.stopPropagation()}
    >
      {item("Rename…", onRename)}
      {item(isSplit ? "Unsplit Terminal" : "Split Terminal", split)}
      <div className="terminal-menu-separator" role="separator" />
      {item("Close", () => void store().closeTerminal(ws, menu.sessionId), { hint: keyLabel("close_tab", { inTerminal: true }) ?? undefined })}
      {item("Close Others", () => void store().closeOtherTerminals(ws, menu.sessionId), { disabled: sessionCount <= 1 })}
      {anyExited && item("Close Exited", () => void store().closeExitedTerminals(ws))}
      {item("Close All", () => void store().closeAllTerminals(ws))}
    </div>,
    document.body,
  );
}
