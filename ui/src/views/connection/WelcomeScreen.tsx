import type { Bridge } from "../../bridge/bridge";
import { useAppStore } from "../../stores/appStore";
import { openWorkspaceFolder } from "../../remote/connectionActions";
import { Icon } from "../../shared/Icon";

/** The code editor component the local welcome text names. */
export const CODE_EDITOR_NAME = "Monaco";

export function WelcomeScreen({ bridge }: { bridge: Bridge }) {
  const isRemote = useAppStore((s) => s.isRemoteConnection);
  const hostName = useAppStore((s) => s.connectedHostName);
  const setRemoteHostModalOpen = useAppStore((s) => s.setRemoteHostModalOpen);
  const hostVariant = bridge.kind === "web-remote" || isRemote;
  return (
    <div className="centered" data-state="welcome">
      <div className="welcome">
        <h1>{isRemote && hostName ? `Connected to ${hostName}` : "Welcome to Lurvik v2"}</h1>
        <p className="muted">
          {hostVariant
            ? "Pick a T3 Code project or active worktree on this host, or browse its filesystem."
            : `Open a local repository to inspect AI-generated diffs, edit code with ${CODE_EDITOR_NAME}, and navigate Git commit history.`}
        </p>
        <div className="button-row centered-row">
          <button type="button" className="btn btn-primary" onClick={() => void openWorkspaceFolder(bridge)}>
            <Icon name="folderOpen" /> {hostVariant ? "Browse Host Projects & T3 Worktrees…" : "Open Workspace Folder…"}
          </button>
          <button type="button" className="btn" onClick={() => setRemoteHostModalOpen(true)}>
            <Icon name="globe" /> Remote Host &amp; Tailscale…
          </button>
        </div>
      </div>
    </div>
  );
}
