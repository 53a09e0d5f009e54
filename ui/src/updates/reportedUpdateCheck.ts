import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { checkForAppUpdate } from "./runUpdateCheck";

/** An update check reported through the window's toasts; a silent one (the timer's) reports only a found update. */
export function runUpdateCheck(bridge: Bridge, options: { silent: boolean }): Promise<void> {
  return checkForAppUpdate(bridge, (toast) => useAppStore.getState().pushToast(toast), options);
}

export function runSilentUpdateCheck(bridge: Bridge): Promise<void> {
  return runUpdateCheck(bridge, { silent: true });
}
