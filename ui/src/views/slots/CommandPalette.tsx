import type { Bridge } from "../../bridge/bridge";
import { useAppStore } from "../../stores/appStore";
import { PlaceholderDialog } from "./SlotPlaceholder";

// Placeholder of the command palette.
export function CommandPalette(_props: { bridge: Bridge }) {
  const mode = useAppStore((s) => s.paletteMode);
  const setMode = useAppStore((s) => s.setPaletteMode);
  return <PlaceholderDialog name="CommandPalette" open={mode !== "closed"} onClose={() => setMode("closed")} />;
}
