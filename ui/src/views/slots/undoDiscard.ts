import type { DiscardUndo } from "../../stores/toast";
import { useAppStore } from "../../stores/appStore";

export function undoDiscard(toastId: string, undo: DiscardUndo): Promise<void> {
  return useAppStore.getState().undoDiscard(toastId, undo);
}
