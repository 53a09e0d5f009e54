import type { Bridge } from "../../bridge/bridge";
import { SlotPlaceholder } from "./SlotPlaceholder";

// Placeholder of the detached terminal window's page.
export function TerminalWindowView(_props: { bridge: Bridge }) {
  return <SlotPlaceholder name="TerminalWindowView" className="terminal-window" />;
}
