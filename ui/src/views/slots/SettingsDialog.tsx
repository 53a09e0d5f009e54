import type { Bridge } from "../../bridge/bridge";

// Placeholder of the settings dialog (its open flag belongs to the settings work).
export function SettingsDialog(_props: { bridge: Bridge }) {
  return null;
}
