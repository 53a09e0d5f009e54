import type { Bridge } from "../../bridge/bridge";

// Placeholder of the silent update check; the update work replaces it.
export async function runSilentUpdateCheck(bridge: Bridge): Promise<void> {
  await bridge.checkForUpdates?.().catch(() => undefined);
}
