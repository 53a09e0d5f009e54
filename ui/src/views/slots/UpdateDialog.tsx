import type { Bridge } from "../../bridge/bridge";

// Placeholder of the update dialog (its open flag belongs to the update store).
export function UpdateDialog(_props: { bridge: Bridge }) {
  return null;
}
