/** True when the page was opened as the desktop's detached terminal window. */
export function isTerminalWindowPage(win: Window | undefined): boolean {
  if (!win) return false;
  return new URLSearchParams(win.location.search).get("window") === "terminal";
}
