import type { DiscardUndo } from "../../stores/toast";
import { useAppStore } from "../../stores/appStore";

// Placeholder of the store's undo of a discarded hunk: the review actions work replaces it
// with `AppStore.undoDiscard`, which writes the previous content back.
export async function undoDiscard(toastId: string, _undo: DiscardUndo): Promise<void> {
  useAppStore.getState().dismissToast(toastId);
}
