import { errorMessage } from "../shared/errorMessage";
import { useAppStore } from "../stores/appStore";

/** Shows a failure of work started from a click as an error toast. */
export function reportFailure(work: Promise<unknown>, fallback: string): void {
  work.catch((failure: unknown) => useAppStore.getState().pushToast({ kind: "error", message: errorMessage(failure, fallback) }));
}
