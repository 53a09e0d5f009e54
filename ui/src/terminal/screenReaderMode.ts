// Whether the terminals read their text out to a screen reader: on while the system's
// screen reader runs, as the desktop reports it. A plain browser reports nothing, so
// there it stays off.
import { create } from "zustand";
import type { Bridge, Unsubscribe } from "../bridge/bridge";

export type ScreenReaderBridge = Pick<Bridge, "getScreenReaderEnabled" | "onScreenReaderChanged">;

export const useScreenReaderMode = create<{ enabled: boolean }>(() => ({ enabled: false }));

/** Follows the desktop's screen-reader state until the returned function is called. */
export function followScreenReader(bridge: ScreenReaderBridge): Unsubscribe {
  let stopped = false;
  let changedSinceAsked = false;
  const stopListening =
    bridge.onScreenReaderChanged?.((enabled) => {
      changedSinceAsked = true;
      if (!stopped) useScreenReaderMode.setState({ enabled });
    }) ?? (() => undefined);
  bridge.getScreenReaderEnabled?.().then(
    (enabled) => {
      // A change that arrived meanwhile is newer than the answer.
      if (!stopped && !changedSinceAsked) useScreenReaderMode.setState({ enabled });
    },
    () => undefined, // Unknown: stays off.
  );
  return () => {
    stopped = true;
    stopListening();
  };
}
