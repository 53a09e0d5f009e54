import type { Bridge } from "../../bridge/bridge";

// Placeholder of the update check; the update work replaces it. A silent check (the daily timer)
// reports nothing; a check the user asked for always reports its result.
export async function runUpdateCheck(bridge: Bridge, _options: { silent: boolean }): Promise<void> {
  await bridge.checkForUpdates?.().catch(() => undefined);
}

export function runSilentUpdateCheck(bridge: Bridge): Promise<void> {
  return runUpdateCheck(bridge, { silent: true });
}
