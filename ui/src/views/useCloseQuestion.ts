import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";
import { quietly } from "../shared/quietly";
import { unsavedLabel } from "../stores/leaveRule";
import { pageGuard } from "../stores/pageStores";

/** How long the window's Save All waits for the daemon before it says so and stays open. */
export const SAVE_ALL_LIMIT_MS = 15_000;

/** Save All for the closing window: why not everything was saved (null: all was), said at the
 * latest after `limitMs`, when the daemon has not answered. */
export async function saveAllForClose(
  save: () => Promise<string | null> = pageGuard.saveAllUnsaved,
  limitMs = SAVE_ALL_LIMIT_MS,
): Promise<string | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<string>((resolve) => {
    timer = setTimeout(
      () =>
        resolve(
          `The daemon did not answer within ${Math.round(limitMs / 1000)} s, so not every file was saved; their edits are still in the window.`,
        ),
      limitMs,
    );
  });
  try {
    return await Promise.race([save().catch((error: unknown) => String(error)), late]);
  } finally {
    clearTimeout(timer);
  }
}

/** In the desktop, before its window closes: the files with unsaved edits, and Save All. */
export function useCloseQuestion(bridge: Bridge): void {
  useEffect(() => {
    const removeClose = bridge.onCloseRequested?.(() =>
      quietly(bridge.answerCloseRequest?.(pageGuard.unsavedDroppedBy({ kind: "page" }).map(unsavedLabel))),
    );
    const removeSave = bridge.onSaveAllRequested?.(() => {
      void (async () => {
        quietly(bridge.answerSaveAll?.(await saveAllForClose()));
      })();
    });
    return () => {
      removeClose?.();
      removeSave?.();
    };
  }, [bridge]);
}
