import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";
import { quietly } from "../shared/quietly";
import { unsavedDroppedBy } from "../stores/leaveGuard";
import { saveAllUnsaved, unsavedLabel } from "../stores/unsavedWork";

/** In the desktop, before its window closes: the files with unsaved edits, and Save All. */
export function useCloseQuestion(bridge: Bridge): void {
  useEffect(() => {
    const removeClose = bridge.onCloseRequested?.(() =>
      quietly(bridge.answerCloseRequest?.(unsavedDroppedBy({ kind: "page" }).map(unsavedLabel))),
    );
    const removeSave = bridge.onSaveAllRequested?.(() => {
      void (async () => {
        let failure: string | null;
        try {
          failure = await saveAllUnsaved();
        } catch (error) {
          failure = String(error);
        }
        quietly(bridge.answerSaveAll?.(failure));
      })();
    });
    return () => {
      removeClose?.();
      removeSave?.();
    };
  }, [bridge]);
}
