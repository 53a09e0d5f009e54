// The 40 px title row of the main window: product mark, sidebar switch and workspace switcher
// on the left; modes, quick open and workspace search in the centre; terminal, remote host,
// appearance, settings and the event socket's status on the right.
import { useRef, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { ProductMark } from "../editor/ProductMark";
import { Icon, type IconName } from "../shared/Icon";
import { useAppStore, type Mode } from "../stores/appStore";
import { nextAppearanceMode, useSettingsStore, type AppearanceMode } from "../stores/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { toggleTerminal } from "../remote/connectionActions";
import { unreviewedCount } from "./switcherSections";
import { WorkspaceSwitcher } from "./WorkspaceSwitcher";
import { useTitleRowFit } from "./titleRowFit";
import "./topBar.css";
import { keyLabel, withKey } from "../shared/keyBindings";
import { quietly } from "../shared/quietly";

const MODES: Array<{ mode: Mode; label: string; icon: IconName }> = [
  { mode: "code", label: "Code", icon: "code" },
  { mode: "review", label: "Review", icon: "layers" },
  { mode: "git", label: "Git Graph", icon: "commit" },
];

const APPEARANCE: Record<AppearanceMode, { label: string; icon: IconName }> = {
  system: { label: "System", icon: "monitor" },
  light: { label: "Light", icon: "sun" },
  dark: { label: "Dark", icon: "moon" },
};

// Every part of the row that is not a control moves the window (a press counts only on an
// element that itself carries the marker).
const DRAG = { "data-lurvik-drag-region": "" };
const app = () => useAppStore.getState();

/** `connectionInCentre`: the page's centre says how the connection stands, so the pill does not. */
export function TopBar({ bridge, connectionInCentre = false }: { bridge: Bridge; connectionInCentre?: boolean }) {
  // Kept while the page lives, also while the switcher is closed.
  const [filter, setFilter] = useState("");
  const row = useRef<HTMLElement>(null);
  useTitleRowFit(row);
  const activeId = useAppStore((s) => s.activeWorkspaceId);
  const mode = useAppStore((s) => s.mode);
  const sidebarVisible = useAppStore((s) => s.sidebarVisible);
  const wsStatus = useAppStore((s) => s.wsStatus);
  // Beside a failed reading of the review, no earlier count shows as current.
  const unreviewed = useAppStore((s) => (s.reviewFailure === null ? unreviewedCount(s.reviewOverview) : 0));
  const isRemote = useAppStore((s) => s.isRemoteConnection);
  const hostName = useAppStore((s) => s.connectedHostName);
  const networkMode = useAppStore((s) => s.hostInfo?.network_mode ?? null);
  const appearance = useSettingsStore((s) => s.mode);
  const terminalShown = useTerminalStore((s) => s.drawerOpen || s.undocked);
  const unreadExit = useTerminalStore((s) => (activeId ? s.unreadExitByWs[activeId] === "error" : false));

  const hostBrowsing = bridge.kind === "web-remote" || isRemote;
  const authRequired = useAppStore((s) => s.authRequired);
  // Waiting for a token is no connection trouble: the socket is not even tried meanwhile.
  const statusWord = authRequired ? "not paired" : wsStatus;
  const statusColour = authRequired
    ? "var(--text-tertiary)"
    : wsStatus === "connected"
      ? "var(--status-add)"
      : wsStatus === "connecting" || wsStatus === "reconnecting"
        ? "var(--status-mod)"
        : "var(--status-del)";
  const showStatus = !connectionInCentre && !isRemote && (bridge.kind !== "desktop-shell" || wsStatus !== "connected");
  const next = nextAppearanceMode(appearance);
  const appearanceIcon = APPEARANCE[appearance].icon;
  const appearanceTitle = `Appearance: ${APPEARANCE[appearance].label} (click for ${APPEARANCE[next].label})`;
  const remoteTitle = withKey("Remote Host & Tailscale", "remote_host");

  return (
    <header
      ref={row}
      className="top-bar tahoe-glass-titlebar"
      data-testid="top-bar"
      {...DRAG}
      style={{ paddingLeft: bridge.titlebarLeftInsetPx, paddingRight: bridge.titlebarRightInsetPx }}
    >
      <div className="top-bar-left" {...DRAG}>
        <span className="top-bar-mark" {...DRAG}>
          <ProductMark size={16} />
        </span>
        <span className="top-bar-divider" {...DRAG} />
        <button
          type="button"
          className={`top-bar-icon${sidebarVisible ? " pressed" : ""}`}
          title={withKey("Toggle Sidebar", "toggle_sidebar")}
          aria-pressed={sidebarVisible}
          onClick={() => app().toggleSidebar()}
        >
          <Icon name="panelLeft" />
        </button>
        <WorkspaceSwitcher bridge={bridge} filter={filter} onFilter={setFilter} hostBrowsing={hostBrowsing} />
      </div>

      <div className="top-bar-centre" {...DRAG}>
        <div className="mode-selector" role="group" aria-label="Workspace View Mode" {...DRAG}>
          {MODES.map(({ mode: m, label, icon }) => (
            <button
              key={m}
              type="button"
              className={`mode-button${mode === m ? " pressed" : ""}`}
              aria-label={label}
              aria-pressed={mode === m}
              onClick={() => app().setMode(m)}
            >
              <Icon name={icon} />
              <span className="mode-label">{label}</span>
              {m === "review" && unreviewed > 0 && <span className="mode-badge">{unreviewed}</span>}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="top-bar-pill quick-open"
          title={`${withKey("Quick Open", "quick_open")} / ${withKey("Command Palette", "command_palette")}`}
          onClick={() => app().setPaletteMode("files")}
        >
          <Icon name="search" size={13} />
          <span className="quick-open-label">Quick Open</span>
          <kbd className="top-bar-keycap">{keyLabel("quick_open")}</kbd>
        </button>
        <button
          type="button"
          className="top-bar-pill find-in-workspace"
          title={withKey("Find in Workspace", "workspace_search")}
          aria-label="Find in Workspace"
          onClick={() => app().setPaletteMode("search")}
        >
          <Icon name="fileSearch" size={13} />
          <kbd className="top-bar-keycap">{keyLabel("workspace_search")}</kbd>
        </button>
      </div>

      <div className="top-bar-right" {...DRAG}>
        {activeId && (
          <button
            type="button"
            className={`top-bar-pill terminal-switch${terminalShown ? " on" : ""}`}
            title={withKey("Toggle Terminal", "toggle_terminal")}
            aria-label="Toggle Terminal"
            onClick={() => toggleTerminal(bridge, activeId)}
          >
            <Icon name="terminal" size={13} />
            <span className="pill-label">Terminal</span>
            {!terminalShown && unreadExit && (
              <span className="top-bar-dot" style={{ background: "var(--status-del)" }} />
            )}
          </button>
        )}
        {isRemote ? (
          <button
            type="button"
            className="top-bar-pill remote-button on"
            title={remoteTitle}
            aria-label="Remote Host & Tailscale"
            onClick={() => app().setRemoteHostModalOpen(true)}
          >
            <span className="top-bar-dot" style={{ background: statusColour }} />
            <span style={{ color: "var(--accent)", display: "inline-flex" }}>
              <Icon name="globe" />
            </span>
            <span className="remote-name">{hostName || "Remote"}</span>
          </button>
        ) : (
          <button
            type="button"
            className="top-bar-pill remote-button"
            title={remoteTitle}
            aria-label="Remote Host & Tailscale"
            onClick={() => app().setRemoteHostModalOpen(true)}
          >
            <span
              style={{
                color:
                  networkMode === "tailscale" || networkMode === "lan" ? "var(--status-add)" : "var(--text-secondary)",
                display: "inline-flex",
              }}
            >
              <Icon name="globe" />
            </span>
            <span className="pill-label">Remote</span>
          </button>
        )}
        <button
          type="button"
          className="top-bar-round"
          title={appearanceTitle}
          aria-label={appearanceTitle}
          onClick={() => quietly(useSettingsStore.getState().setMode(next, bridge))}
        >
          <Icon name={appearanceIcon} />
        </button>
        <button
          type="button"
          className="top-bar-icon"
          title={withKey("Settings", "open_settings")}
          aria-label="Settings"
          onClick={() => useSettingsStore.getState().setSettingsOpen(true)}
        >
          <Icon name="gear" />
        </button>
        {showStatus && (
          <span className="ws-status-pill" title={`Daemon WebSocket: ${statusWord}`} data-testid="ws-status" {...DRAG}>
            <span className="top-bar-dot" style={{ background: statusColour }} />
            <span className="ws-status-word">{statusWord}</span>
          </span>
        )}
      </div>
    </header>
  );
}
