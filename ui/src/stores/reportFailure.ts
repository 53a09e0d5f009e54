import { useAppStore } from "./appStore";
import { failureToast } from "./toast";

/** Shows a failure of work started from a click as an error toast. */
export function reportFailure(work: Promise<unknown>, fallback: string): void {
  work.catch((failure: unknown) => useAppStore.getState().pushToast(failureToast(failure, fallback)));
}
