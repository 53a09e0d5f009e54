import type { Bridge } from "../bridge/bridge";
import { MainView } from "./MainView";
import { TerminalWindowView } from "../terminal/TerminalWindowView";
import { isTerminalWindowPage } from "./terminalWindowPage";

export function RootView({ bridge }: { bridge: Bridge }) {
  if (isTerminalWindowPage(typeof window === "undefined" ? undefined : window))
    return <TerminalWindowView bridge={bridge} />;
  return <MainView bridge={bridge} />;
}
