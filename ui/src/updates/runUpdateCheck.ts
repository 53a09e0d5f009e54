import type { Bridge, UpdateCheckResult } from "../bridge/bridge";
import type { ToastInput } from "../stores/toast";
import { useUpdateStore } from "../stores/updateStore";
import { failureToast } from "../stores/toast";

export const UPDATES_MANAGED_ELSEWHERE = "App updates are managed by the desktop application.";
export const UPDATE_CHECK_FAILED = "Update check failed";

const buildSuffix = (build: number | undefined) => (build ? ` (${build})` : "");

function outcomeText(result: UpdateCheckResult): string {
  if (result.status === "dev_build") {
    return (
      result.message || `Lurvik v${result.currentVersion} is a development build — updates run in packaged releases.`
    );
  }
  return `Lurvik v${result.currentVersion}${buildSuffix(result.currentBuild)} is up to date.`;
}

/**
 * Asks the desktop for an update. A found update always opens the dialog; other outcomes
 * and failures are reported only when the check is not silent.
 */
export async function checkForAppUpdate(
  bridge: Pick<Bridge, "checkForUpdates">,
  pushToast: (toast: ToastInput) => void,
  options: { silent?: boolean } = {},
): Promise<void> {
  const silent = options.silent ?? false;
  if (!bridge.checkForUpdates) {
    if (!silent) pushToast({ kind: "info", message: UPDATES_MANAGED_ELSEWHERE });
    return;
  }
  let result: UpdateCheckResult;
  try {
    result = await bridge.checkForUpdates();
  } catch (failure) {
    if (!silent) {
      pushToast(failureToast(failure, UPDATE_CHECK_FAILED));
    }
    return;
  }
  if (result.status === "available") {
    useUpdateStore.getState().openUpdateModal(result);
    return;
  }
  if (!silent) pushToast({ kind: "info", message: outcomeText(result) });
}
