import { eventSocketUrl } from "../api/socketUrls";
import type { Bridge, ConnectionConfig } from "../bridge/bridge";
import {
  isLoopbackUrl,
  loadActiveRemoteTarget,
  prepareRemoteConnection,
  storeActiveRemoteTarget,
} from "./remoteTargets";
import { errorMessage } from "../shared/errorMessage";

export interface StartupConnection {
  config: ConnectionConfig;
  remote: boolean;
  hostLabel?: string;
}

/**
 * The daemon a page starts with: in the desktop, the saved remote target when its tunnel
 * opens, else this machine's daemon; in a browser, whatever the bridge gives.
 */
export async function chooseStartupConnection(
  bridge: Bridge,
  options: { retryNow?: boolean } = {},
): Promise<StartupConnection> {
  if (bridge.kind === "desktop-shell") {
    const target = loadActiveRemoteTarget();
    if (target) {
      try {
        const config = await prepareRemoteConnection(bridge, {
          baseUrl: target.baseUrl,
          wsUrl: eventSocketUrl(target.baseUrl, target.token),
          token: target.token,
          displayBaseUrl: target.baseUrl,
        });
        return { config, remote: true, ...(target.label !== undefined ? { hostLabel: target.label } : {}) };
      } catch {
        storeActiveRemoteTarget(null);
      }
    }
    return { config: await bridge.getConnectionConfig(options), remote: false };
  }
  const config = await bridge.getConnectionConfig();
  return { config, remote: !isLoopbackUrl(config.baseUrl) };
}

/** What a failed start says; a desktop command's bare text is its own words. */
export function failureText(failure: unknown): string {
  return errorMessage(failure, "Failed connecting to lurvik-daemon", { showBareText: true });
}
