import { useEffect, useRef, useState, type FormEvent } from "react";
import { isApiError } from "../../api/apiError";
import { daemonClient } from "../../api/daemonClient";
import type { Bridge, LocalHostStatusPayload, TailscalePeerPayload } from "../../bridge/bridge";
import { switchToLocalDaemon } from "../../remote/connectionActions";
import { stripOneSlash } from "../../shared/stripOneSlash";
import { connectRemoteTarget } from "../../remote/connectRemoteTarget";
import { browserPairingLink, mergeRemoteMachines, type RemoteMachineRow } from "../../remote/remoteMachines";
import {
  isLoopbackUrl,
  loadSavedHosts,
  normalizeRemoteTarget,
  removeSavedHost,
  type SavedRemoteHost,
} from "../../remote/remoteTargets";
import { errorMessage } from "../../shared/errorMessage";
import { useAppStore } from "../../stores/appStore";
import { Icon } from "../../shared/Icon";
import { ErrorBox, ModalFrame, ModalHeader } from "../ModalFrame";
import { Switch } from "../Switch";
import { useCopiedFlag } from "../useCopiedFlag";
import { failureToast } from "../../stores/toast";
import { platformWords } from "../../shared/platformWords";

export const UNUSABLE_TARGET = "Enter a Tailscale IP, hostname, or pairing URL.";
export const INVALID_TOKEN = "Invalid pairing token.";

interface RowError {
  id: string;
  message: string;
}
interface TokenPrompt {
  machineId: string;
  label: string;
  baseUrl: string;
  value: string;
}

const TOKEN_PARAMETER = /[?&#]token=/;
const isSharing = (status: LocalHostStatusPayload | null) =>
  status?.networkMode === "tailscale" || status?.networkMode === "lan";

/** Pairs with the daemons of the user's other machines and switches between them and this one. */
export function RemoteHostDialog({ bridge }: { bridge: Bridge }) {
  const open = useAppStore((s) => s.remoteHostModalOpen);
  const setOpen = useAppStore((s) => s.setRemoteHostModalOpen);
  const isRemote = useAppStore((s) => s.isRemoteConnection);
  const connectedBaseUrl = useAppStore((s) => s.connectedBaseUrl);
  const connectedHostName = useAppStore((s) => s.connectedHostName);
  const hostInfo = useAppStore((s) => s.hostInfo);
  const pushToast = useAppStore((s) => s.pushToast);
  const words = platformWords();

  const [savedHosts, setSavedHosts] = useState<SavedRemoteHost[]>(() => loadSavedHosts());
  const [localStatus, setLocalStatus] = useState<LocalHostStatusPayload | null>(null);
  const [sharingBusy, setSharingBusy] = useState(false);
  const [peers, setPeers] = useState<TailscalePeerPayload[]>([]);
  const [scanning, setScanning] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [rowError, setRowError] = useState<RowError | null>(null);
  const [tokenPrompt, setTokenPrompt] = useState<TokenPrompt | null>(null);
  const [manualOpen, setManualOpen] = useState(false);
  const [manualHost, setManualHost] = useState("");
  const [manualToken, setManualToken] = useState("");
  const [manualNeedsToken, setManualNeedsToken] = useState(false);
  const { copied, copy } = useCopiedFlag<"link">();
  const openRef = useRef(open);
  openRef.current = open;

  const scan = async () => {
    if (!bridge.discoverTailscalePeers) return;
    setScanning(true);
    try {
      const found = await bridge.discoverTailscalePeers();
      setPeers(Array.isArray(found) ? found : []);
    } catch {
      setPeers([]);
    } finally {
      setScanning(false);
    }
  };

  useEffect(() => {
    if (!open) return;
    setSavedHosts(loadSavedHosts());
    setRowError(null);
    setTokenPrompt(null);
    setManualNeedsToken(false);
    let current = true;
    bridge.getLocalHostStatus?.().then(
      (status) => {
        if (current && openRef.current) setLocalStatus(status);
      },
      () => {},
    );
    void scan();
    return () => {
      current = false;
    };
    // Runs on each opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, bridge]);

  if (!open) return null;
  const close = () => setOpen(false);
  const rows = mergeRemoteMachines(peers, savedHosts, connectedBaseUrl, isRemote);
  const sharing = isSharing(localStatus);
  const errorFor = (id: string) => (
    <ErrorBox message={rowError?.id === id ? rowError.message : null} className="remote-row-error" />
  );

  const connect = async (targetId: string, host: string, token: string, label: string) => {
    const target = normalizeRemoteTarget(host, token);
    if (!target) {
      setRowError({ id: targetId, message: UNUSABLE_TARGET });
      return;
    }
    setBusy(targetId);
    setRowError(null);
    try {
      const connected = await connectRemoteTarget(bridge, target, label, useAppStore.getState());
      // The user chose to keep what the page holds: the dialog stays as it was.
      if (connected === null) return;
      setSavedHosts(connected.savedHosts);
      setManualHost("");
      setManualToken("");
      setManualNeedsToken(false);
      setTokenPrompt(null);
      setManualOpen(false);
      setOpen(false);
      pushToast({ kind: "info", message: `Connected to ${connected.label}` });
    } catch (failure) {
      if (isApiError(failure) && failure.status === 401) {
        if (targetId === "manual") {
          setManualNeedsToken(true);
        } else {
          setTokenPrompt((prompt) => ({
            machineId: targetId,
            label: label.trim() || target.baseUrl,
            baseUrl: target.baseUrl,
            value: prompt?.machineId === targetId ? prompt.value : "",
          }));
        }
        if (target.token !== "") setRowError({ id: targetId, message: INVALID_TOKEN });
      } else {
        setRowError({ id: targetId, message: errorMessage(failure, words.connectToRemoteFailed) });
      }
    } finally {
      setBusy(null);
    }
  };

  const connectRow = (row: RemoteMachineRow) => {
    setTokenPrompt(null);
    void connect(row.id, row.baseUrl, row.savedToken ?? "", row.label);
  };

  const removeRow = (row: RemoteMachineRow) => {
    if (!row.savedId) return;
    setSavedHosts(removeSavedHost(row.savedId));
    if (tokenPrompt?.machineId === row.id) setTokenPrompt(null);
  };

  const switchToThisMachine = async () => {
    setBusy("local");
    setRowError(null);
    const switched = await switchToLocalDaemon(bridge, localStatus?.hostname);
    setBusy(null);
    if (switched.ok) {
      setOpen(false);
      pushToast({ kind: "info", message: words.switchedToThisMachine });
    } else if (!("stayed" in switched)) {
      setRowError({ id: "local", message: errorMessage(switched.failure, words.switchToThisMachineFailed) });
    }
  };

  const toggleSharing = async () => {
    if (!bridge.setLocalHostNetworkMode || sharingBusy) return;
    const mode = sharing ? "local" : "tailscale";
    setSharingBusy(true);
    try {
      setLocalStatus(await bridge.setLocalHostNetworkMode(mode));
      // The local daemon restarts in the new mode.
      if (!useAppStore.getState().isRemoteConnection) daemonClient.connectWs();
      pushToast({
        kind: "info",
        message: mode === "tailscale" ? words.thisMachineShared : "Tailscale sharing turned off",
      });
    } catch (failure) {
      pushToast(failureToast(failure, "Failed updating Tailscale sharing"));
    } finally {
      setSharingBusy(false);
    }
  };

  const submitManual = (event: FormEvent) => {
    event.preventDefault();
    if (busy !== null || manualHost.trim() === "") return;
    void connect("manual", manualHost, manualToken, "");
  };

  // In a browser the way back leads to the daemon that serves the page, with the page's token.
  const inBrowser = bridge.kind !== "desktop-shell";
  const pageOrigin = window.location.origin;
  const atHome = inBrowser ? stripOneSlash(connectedBaseUrl) === pageOrigin : !isRemote;
  const thisMachineName = localStatus?.hostname || (atHome ? connectedHostName : null) || "Local";
  const homeLabel =
    inBrowser && !isLoopbackUrl(pageOrigin)
      ? `${new URL(pageOrigin).host} (serves this page)`
      : words.thisMachineRow(thisMachineName);
  const dnsSuffix = localStatus?.tailscaleDns?.includes(".")
    ? localStatus.tailscaleDns.slice(localStatus.tailscaleDns.indexOf(".") + 1)
    : null;
  const canCopyLink = Boolean(bridge.getLocalHostStatus && sharing && localStatus?.tailscaleIp && localStatus.token);

  return (
    <ModalFrame label={words.remoteHostsTitle} onClose={close} maxWidth={460} className="remote-panel">
      <ModalHeader
        icon="globe"
        title={words.remoteHostsTitle}
        subtitle={words.remoteHostsSubtitle}
        closeLabel="Close remote host settings"
        onClose={close}
        actions={
          bridge.discoverTailscalePeers ? (
            <button
              type="button"
              className="modal-icon-button"
              title={words.rescanPeers}
              aria-label={words.rescanPeers}
              disabled={scanning}
              onClick={() => void scan()}
            >
              <Icon name="refresh" className={scanning ? "modal-spin" : undefined} />
            </button>
          ) : null
        }
      />

      <div className="remote-rows">
        <div>
          <div className={`remote-row ${atHome ? "active" : ""}`} data-testid="this-machine-row">
            <Icon name="laptop" size={16} />
            <div className="remote-row-text">
              <div className="remote-row-label">{homeLabel}</div>
              <div className="remote-row-sub">
                {sharing && localStatus?.tailscaleIp ? `Local · Tailscale ${localStatus.tailscaleIp}` : "Local"}
              </div>
            </div>
            {!atHome ? (
              <button
                type="button"
                className="modal-button modal-button-small"
                disabled={busy !== null}
                onClick={() => void switchToThisMachine()}
              >
                {busy === "local" ? "Switching…" : "Switch"}
              </button>
            ) : (
              <span className="modal-badge">Active</span>
            )}
          </div>
          {errorFor("local")}
        </div>

        {rows.map((row) => (
          <div key={row.id}>
            <div className={`remote-row ${row.isConnected ? "active" : ""}`} data-testid="remote-machine-row">
              <span className="remote-server-icon">
                <Icon name="server" size={16} />
                <span className={`remote-dot ${row.online ? "online" : ""}`} />
              </span>
              <div className="remote-row-text">
                <div className="remote-row-label">{row.label}</div>
                <div className="remote-row-sub">{row.tailscaleIp ? `Tailscale · ${row.tailscaleIp}` : row.baseUrl}</div>
              </div>
              {row.isConnected ? (
                <span className="modal-badge">Connected</span>
              ) : (
                <>
                  <button
                    type="button"
                    className="modal-button modal-button-small"
                    disabled={busy !== null}
                    onClick={() => connectRow(row)}
                  >
                    {busy === row.id ? (
                      <>
                        <Icon name="loader" size={12} className="modal-spin" /> Connecting…
                      </>
                    ) : (
                      "Connect"
                    )}
                  </button>
                  {row.isSaved ? (
                    <button
                      type="button"
                      className="modal-icon-button"
                      title={`Remove ${row.label}`}
                      aria-label={`Remove ${row.label}`}
                      onClick={() => removeRow(row)}
                    >
                      <Icon name="trash" />
                    </button>
                  ) : null}
                </>
              )}
            </div>
            {tokenPrompt?.machineId === row.id ? (
              <form
                className="remote-token-prompt"
                onSubmit={(event) => {
                  event.preventDefault();
                  if (busy === null && tokenPrompt.value.trim() !== "")
                    void connect(row.id, tokenPrompt.baseUrl, tokenPrompt.value, tokenPrompt.label);
                }}
              >
                <p className="modal-note">
                  Enter pairing token, or update Lurvik on {tokenPrompt.label} for 1-click connect.
                </p>
                <div className="remote-inline">
                  <input
                    autoFocus
                    type="password"
                    className="modal-input"
                    placeholder="Pairing token"
                    aria-label="Pairing token"
                    value={tokenPrompt.value}
                    onChange={(e) => setTokenPrompt({ ...tokenPrompt, value: e.target.value })}
                  />
                  <button
                    type="submit"
                    className="modal-button modal-button-accent"
                    disabled={busy !== null || tokenPrompt.value.trim() === ""}
                  >
                    Connect
                  </button>
                </div>
              </form>
            ) : null}
            {errorFor(row.id)}
          </div>
        ))}

        {rows.length === 0 ? (
          <div className="remote-empty">{scanning ? "Scanning Tailscale…" : words.noPeersFound}</div>
        ) : null}
      </div>

      {bridge.getLocalHostStatus ? (
        <section className="remote-sharing">
          <div className="remote-sharing-row">
            <div className="remote-row-text">
              <div className="remote-row-label">{words.shareThisMachine}</div>
              <div className="remote-row-sub">
                {localStatus?.tailscaleDns || localStatus?.tailscaleIp || words.shareThisMachineHint}
              </div>
            </div>
            <Switch
              label={words.shareThisMachine}
              on={sharing}
              disabled={sharingBusy}
              onToggle={() => void toggleSharing()}
            />
          </div>
          <p className="modal-note remote-shield">
            <Icon name="shield" size={12} />
            <span>
              Direct peer-to-peer over your private Tailscale WireGuard tunnel (<code>100.x.y.z</code>
              {dnsSuffix ? (
                <>
                  {" · "}
                  <code>{dnsSuffix}</code>
                </>
              ) : null}
              ) with zero Lurvik cloud or relay servers. Non-Tailscale IPs are rejected before authentication, and only{" "}
              {words.sameAccountPeers}
            </span>
          </p>
        </section>
      ) : hostInfo ? (
        <p className="modal-note">
          Connected to {hostInfo.hostname}
          {hostInfo.tailscale_ip ? ` · ${hostInfo.tailscale_ip}` : ""}.
        </p>
      ) : null}

      <footer className="modal-footer">
        <button
          type="button"
          className="modal-link-button"
          aria-expanded={manualOpen}
          onClick={() => {
            setManualOpen(!manualOpen);
            if (rowError?.id === "manual") setRowError(null);
          }}
        >
          <Icon name={manualOpen ? "chevronDown" : "chevronRight"} size={12} /> Connect by address…
        </button>
        {canCopyLink ? (
          <button
            type="button"
            className="modal-button modal-button-small"
            onClick={() =>
              void copy("link", browserPairingLink(localStatus!.tailscaleIp!, localStatus!.port, localStatus!.token))
            }
          >
            <Icon name={copied === "link" ? "check" : "link"} size={12} />
            {copied === "link" ? "Copied" : "Copy Browser Link"}
          </button>
        ) : null}
      </footer>

      {manualOpen ? (
        <form className="remote-manual" onSubmit={submitManual}>
          <div className="remote-inline">
            <input
              autoFocus
              className="modal-input"
              placeholder="Host, Tailscale IP, or pairing URL"
              aria-label="Host, Tailscale IP, or pairing URL"
              spellCheck={false}
              value={manualHost}
              onChange={(e) => setManualHost(e.target.value)}
            />
            <button
              type="submit"
              className="modal-button modal-button-accent"
              disabled={busy !== null || manualHost.trim() === ""}
            >
              {busy === "manual" ? <Icon name="loader" size={12} className="modal-spin" /> : null}
              Connect
            </button>
          </div>
          {manualNeedsToken && !TOKEN_PARAMETER.test(manualHost) ? (
            <input
              type="password"
              className="modal-input"
              placeholder="Pairing token"
              aria-label="Pairing token"
              value={manualToken}
              onChange={(e) => setManualToken(e.target.value)}
            />
          ) : null}
          {errorFor("manual")}
        </form>
      ) : null}
    </ModalFrame>
  );
}
