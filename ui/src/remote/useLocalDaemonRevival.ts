import { useCallback, useEffect, useRef, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { LocalDaemonRevival } from "./localDaemonRevival";

/**
 * In the desktop, brings this computer's daemon back whenever the page loses it; gives why
 * it cannot (null while nothing is wrong) and a retry that checks at once.
 */
export function useLocalDaemonRevival(bridge: Bridge): { failure: string | null; retry: () => void } {
  const [failure, setFailure] = useState<string | null>(null);
  const revival = useRef<LocalDaemonRevival | null>(null);
  useEffect(() => {
    if (bridge.kind !== "desktop-shell") return;
    const current = new LocalDaemonRevival({
      ensureDaemon: (retryNow) => bridge.getConnectionConfig({ retryNow }),
      reconnect: (config) => {
        daemonClient.configure(config);
        daemonClient.connectWs();
      },
      isLocal: () => !useAppStore.getState().isRemoteConnection,
      report: setFailure,
    });
    revival.current = current;
    // Whatever holds the port once the daemon is gone gets nothing with the token until the
    // desktop, which refuses another program there, names the daemon again.
    const removeLost = daemonClient.onSocketLost(() => {
      if (!useAppStore.getState().isRemoteConnection) daemonClient.withholdToken();
    });
    const removeStatus = daemonClient.onStatusChange((status) => current.onStatus(status));
    return () => {
      removeLost();
      removeStatus();
      current.dispose();
      revival.current = null;
    };
  }, [bridge]);
  const retry = useCallback(() => revival.current?.retryNow(), []);
  return { failure, retry };
}
