import type { Bridge } from "../../bridge/bridge";

// Placeholder of the menu-command handling; the shortcuts work replaces it.
export function handleMenuCommand(_bridge: Bridge, _id: string): void {}
