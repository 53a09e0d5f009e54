import type { Bridge } from "../bridge/bridge";
import { MainView } from "./MainView";
import { TerminalWindowView } from "../terminal/TerminalWindowView";

/** True when the page was opened as the desktop's detached terminal window. */
export function isTerminalWindowPage(win: Window | undefined): boolean {
  if (!win) return false;
  return new URLSearchParams(win.location.search).get("window") === "terminal";
}

export function RootView({ bridge }: { bridge: Bridge }) {
  if (isTerminalWindowPage(typeof window === "undefined" ? undefined : window)) return <TerminalWindowView bridge={bridge} />;
  return <MainView bridge={bridge} />;
}
