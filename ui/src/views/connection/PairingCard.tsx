import { useEffect, useRef, useState } from "react";
import type { Bridge } from "../../bridge/bridge";
import { useAppStore } from "../../stores/appStore";
import { submitPairingToken, switchToThisMachine } from "../../remote/connectionActions";
import { Icon } from "../../shared/Icon";
import { platformWords } from "../../shared/platformWords";

export function PairingCard({ bridge }: { bridge: Bridge }) {
  const error = useAppStore((s) => s.error);
  const isRemote = useAppStore((s) => s.isRemoteConnection);
  const setRemoteHostModalOpen = useAppStore((s) => s.setRemoteHostModalOpen);
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    void submitPairingToken(bridge, text, () => setText(""));
  };
  return (
    <div className="centered" data-state="pairing">
      <div className="card tahoe-glass-popover pairing-card">
        <h2 className="card-heading">
          <Icon name="key" size={20} /> Pairing Token Required
        </h2>
        <p className="muted">
          Enter the Bearer token or paste a Pairing URL from <code>lurvik-daemon --pairing-info</code>.
        </p>
        {error && (
          <p className="error-line" role="alert">
            {error}
          </p>
        )}
        <form onSubmit={submit}>
          <input
            ref={field}
            type="password"
            className="text-field"
            aria-label="Pairing token"
            placeholder="Pairing token or http://100.x.y.z:7420/#token=..."
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <div className="button-row">
            {bridge.kind === "desktop-shell" && isRemote && (
              <button type="button" className="btn" onClick={() => void switchToThisMachine(bridge)}>
                <Icon name="laptop" /> {platformWords().switchToThisMachine}
              </button>
            )}
            <button type="button" className="btn" onClick={() => setRemoteHostModalOpen(true)}>
              <Icon name="globe" /> Remote Hosts…
            </button>
            <button type="submit" className="btn btn-primary" disabled={text.trim() === ""}>
              Connect
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
