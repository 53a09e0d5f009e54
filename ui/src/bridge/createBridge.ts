import type { Bridge } from "./bridge";
import { createBrowserBridge } from "./browserBridge";
import { createDesktopBridge } from "./desktopBridge";
import { findDesktopTransport } from "./desktopTransport";

/** The desktop bridge inside the desktop shell's windows, the browser bridge elsewhere. */
export function createBridge(win: Window): Bridge {
  const shell = findDesktopTransport(win);
  return shell ? createDesktopBridge(shell) : createBrowserBridge(win);
}
