import type { TailscalePeerPayload } from "../bridge/bridge";
import type { SavedRemoteHost } from "./remoteTargets";
import { stripOneSlash } from "../shared/stripOneSlash";

// The machines the remote host dialog lists: discovered Tailscale peers first, then the
// remembered machines that discovery did not report.

export interface RemoteMachineRow {
  id: string;
  label: string;
  baseUrl: string;
  tailscaleIp?: string;
  online: boolean;
  isSaved: boolean;
  savedId?: string;
  savedToken?: string;
  isConnected: boolean;
}

type PeerFields = Pick<TailscalePeerPayload, "hostname" | "dnsName" | "tailscaleIp" | "port">;

/**
 * The address a browser on another machine opens to use this daemon's browser build. The
 * token rides in the fragment, which the browser never sends to a server.
 */
export function browserPairingLink(address: string, port: number, token: string): string {
  let host = address.trim();
  if (host.includes(":") && !host.startsWith("[")) host = `[${host}]`;
  const fragment = token !== "" ? `#token=${encodeURIComponent(token)}` : "";
  return `http://${host}:${port}/${fragment}`;
}

export function mergeRemoteMachines(
  peers: readonly PeerFields[],
  saved: readonly SavedRemoteHost[],
  connectedBaseUrl: string,
  isRemote: boolean,
): RemoteMachineRow[] {
  const connected = stripOneSlash(connectedBaseUrl);
  const matched = new Set<SavedRemoteHost>();
  const rows: RemoteMachineRow[] = [];

  for (const peer of peers) {
    const ipUrl = `http://${peer.tailscaleIp}:${peer.port}`;
    const dnsUrl = peer.dnsName ? `http://${peer.dnsName}:${peer.port}` : null;
    const matches = saved.filter((host) => {
      const url = stripOneSlash(host.baseUrl);
      return url === ipUrl || url === dnsUrl;
    });
    for (const host of matches) matched.add(host);
    const first = matches[0];
    const row: RemoteMachineRow = {
      id: ipUrl,
      label: peer.hostname || first?.label || peer.tailscaleIp,
      baseUrl: ipUrl,
      tailscaleIp: peer.tailscaleIp,
      online: true,
      isSaved: first !== undefined,
      isConnected: isRemote && (connected === ipUrl || connected === dnsUrl),
    };
    if (first) {
      row.savedId = first.id;
      row.savedToken = first.token;
    }
    rows.push(row);
  }

  for (const host of saved) {
    if (matched.has(host)) continue;
    const baseUrl = stripOneSlash(host.baseUrl);
    rows.push({
      id: host.id,
      label: host.label,
      baseUrl,
      online: false,
      isSaved: true,
      savedId: host.id,
      savedToken: host.token,
      isConnected: isRemote && connected === baseUrl,
    });
  }
  return rows;
}
