import type { Bridge } from "../../bridge/bridge";
import { useAppStore, type Mode } from "../../stores/appStore";
import { useTerminalStore } from "../../stores/terminalStore";
import { toggleTerminal } from "../connectionActions";

const MODES: { mode: Mode; label: string }[] = [
  { mode: "code", label: "Code" },
  { mode: "review", label: "Review" },
  { mode: "git", label: "Git" },
];

// Placeholder of the title row: workspace choice, modes and the event socket's status.
export function TopBar({ bridge }: { bridge: Bridge }) {
  const workspaces = useAppStore((s) => s.workspaces);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const selectWorkspace = useAppStore((s) => s.selectWorkspace);
  const mode = useAppStore((s) => s.mode);
  const setMode = useAppStore((s) => s.setMode);
  const wsStatus = useAppStore((s) => s.wsStatus);
  const terminalShown = useTerminalStore((s) => s.drawerOpen || s.undocked);
  return (
    <header className="top-bar tahoe-glass-titlebar" data-slot="TopBar" style={{ paddingLeft: bridge.titlebarLeftInsetPx }}>
      <span className="product-mark">Lurvik</span>
      {workspaces.length > 0 && (
        <select
          className="workspace-select"
          aria-label="Workspace"
          value={activeWorkspaceId ?? ""}
          onChange={(e) => void selectWorkspace(e.target.value).catch(() => {})}
        >
          {workspaces.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name}
            </option>
          ))}
        </select>
      )}
      <nav className="mode-switch">
        {MODES.map((m) => (
          <button key={m.mode} type="button" className={`btn btn-small ${mode === m.mode ? "active" : ""}`} onClick={() => setMode(m.mode)}>
            {m.label}
          </button>
        ))}
      </nav>
      {activeWorkspaceId && (
        <button
          type="button"
          className={`btn btn-small ${terminalShown ? "active" : ""}`}
          title="Toggle Terminal (⌘J)"
          aria-label="Toggle Terminal"
          onClick={() => toggleTerminal(bridge, activeWorkspaceId)}
        >
          Terminal
        </button>
      )}
      <span className={`ws-status ws-${wsStatus}`} data-testid="ws-status" title={`Event stream: ${wsStatus}`}>
        {wsStatus}
      </span>
    </header>
  );
}
