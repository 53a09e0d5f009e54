// The page's one hold for keys typed while a target opens (a terminal, a file's editor):
// every way that opens one holds here, and the target that takes the keyboard takes from here.
import { KeyHold } from "../shared/keyHold";
import { useAppStore } from "./appStore";

function leavePageFocus(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
}

export const pageKeyHold = new KeyHold({
  source: window,
  report: (message) => useAppStore.getState().pushToast({ kind: "error", message }),
  leaveFocus: leavePageFocus,
});
