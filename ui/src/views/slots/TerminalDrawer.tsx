import type { Bridge } from "../../bridge/bridge";
import { useTerminalStore } from "../../stores/terminalStore";
import { SlotPlaceholder } from "./SlotPlaceholder";

// Placeholder of the terminal drawer; shown only while the drawer is open and docked.
export function TerminalDrawer(_props: { bridge: Bridge }) {
  const drawerOpen = useTerminalStore((s) => s.drawerOpen);
  const undocked = useTerminalStore((s) => s.undocked);
  if (!drawerOpen || undocked) return null;
  return <SlotPlaceholder name="TerminalDrawer" className="terminal-drawer" />;
}
