import { probeDaemonConnection } from "../api/probeDaemon";
import type { Bridge, ConnectionConfig } from "../bridge/bridge";
import type { ConnectionOptions } from "../stores/appStore";
import {
  prepareRemoteConnection,
  saveRemoteHost,
  storeActiveRemoteTarget,
  type SavedRemoteHost,
} from "./remoteTargets";

export interface RemoteSwitch {
  /** False when the page's guard was refused: the page stays where it was. */
  switchDaemonConnection(connection: ConnectionConfig, options: ConnectionOptions): Promise<boolean>;
}

export interface RemoteConnected {
  label: string;
  savedHosts: SavedRemoteHost[];
}

function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return "";
  }
}

/**
 * Connects the page to another machine's daemon: through a tunnel where one is needed,
 * after a probe of its health and token, remembering the machine and the target only once
 * the probe passed and the page agreed to leave what it shows. A failure leaves the page
 * connected where it was; null when the user chose to stay.
 */
export async function connectRemoteTarget(
  bridge: Bridge,
  target: ConnectionConfig,
  givenLabel: string,
  store: RemoteSwitch,
): Promise<RemoteConnected | null> {
  const prepared = await prepareRemoteConnection(bridge, { ...target, displayBaseUrl: target.baseUrl });
  const probe = await probeDaemonConnection(prepared);
  const label = givenLabel.trim() || probe.hostInfo.hostname || hostOf(target.baseUrl) || target.baseUrl;
  if (!(await store.switchDaemonConnection(prepared, { isRemote: true, hostLabel: label }))) return null;
  const savedHosts = saveRemoteHost({ label, baseUrl: target.baseUrl, token: target.token });
  storeActiveRemoteTarget({ baseUrl: target.baseUrl, token: target.token, label });
  return { label, savedHosts };
}
