import type { Bridge } from "../bridge/bridge";
import { MainView } from "./MainView";
import { TerminalWindowView } from "../terminal/TerminalWindowView";
import { isTerminalWindowPage } from "./terminalWindowPage";
import { ToastStack } from "./ToastStack";

export function RootView({ bridge }: { bridge: Bridge }) {
  if (isTerminalWindowPage(typeof window === "undefined" ? undefined : window))
    return (
      <>
        <TerminalWindowView bridge={bridge} />
        <ToastStack />
      </>
    );
  return <MainView bridge={bridge} />;
}
