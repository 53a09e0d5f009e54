import type { Bridge } from "../../bridge/bridge";
import { useAppStore } from "../../stores/appStore";
import { switchToThisMachine } from "../../remote/connectionActions";
import { Icon } from "../../shared/Icon";
import { platformWords } from "../../shared/platformWords";

export function ErrorPanel({ bridge, message, onRetry }: { bridge: Bridge; message: string; onRetry: () => void }) {
  const connectedBaseUrl = useAppStore((s) => s.connectedBaseUrl);
  const isRemote = useAppStore((s) => s.isRemoteConnection);
  const setRemoteHostModalOpen = useAppStore((s) => s.setRemoteHostModalOpen);
  return (
    <div className="centered" data-state="error">
      <div className="card error-panel">
        <p className="error-text" role="alert">
          {message}
        </p>
        {connectedBaseUrl !== "" && <p className="mono muted">Target: {connectedBaseUrl}</p>}
        <div className="button-row">
          <button type="button" className="btn btn-primary" onClick={onRetry}>
            Retry Connection
          </button>
          {bridge.kind === "desktop-shell" && isRemote && (
            <button type="button" className="btn" onClick={() => void switchToThisMachine(bridge)}>
              <Icon name="laptop" /> {platformWords().switchToThisMachine}
            </button>
          )}
          <button type="button" className="btn" onClick={() => setRemoteHostModalOpen(true)}>
            <Icon name="globe" /> Remote Host &amp; Tailscale…
          </button>
        </div>
      </div>
    </div>
  );
}
