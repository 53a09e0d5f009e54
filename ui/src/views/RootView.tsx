import type { Bridge } from "../bridge/bridge";
import { MainView } from "./MainView";
import { TerminalWindowView } from "../terminal/TerminalWindowView";
import { isTerminalWindowPage } from "./terminalWindowPage";
import { ViewBoundary } from "./ViewBoundary";
import { ToastStack } from "./ToastStack";

export function RootView({ bridge }: { bridge: Bridge }) {
  // Views fail alone inside; this catches what fails around them, rather than a blank window.
  return (
    <ViewBoundary name="The window">
      {isTerminalWindowPage(typeof window === "undefined" ? undefined : window) ? (
        <>
          <TerminalWindowView bridge={bridge} />
          <ToastStack />
        </>
      ) : (
        <MainView bridge={bridge} />
      )}
    </ViewBoundary>
  );
}
