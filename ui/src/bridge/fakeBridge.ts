import { vi } from "vitest";
import type { Bridge } from "./bridge";

/** A bridge of the given kind that connects to a local daemon and does nothing else unless `extra` says. */
export function fakeBridge(kind: Bridge["kind"], extra: Partial<Bridge> = {}): Bridge {
  return {
    kind,
    titlebarLeftInsetPx: 0,
    titlebarRightInsetPx: 0,
    getConnectionConfig: vi.fn(async () => ({
      baseUrl: "http://127.0.0.1:7420",
      wsUrl: "ws://127.0.0.1:7420/api/v1/ws",
      token: "t",
    })),
    setAppearanceMode: async () => "dark",
    onSystemThemeChanged: () => () => {},
    setLiquidGlass: async () => {},
    onMenuCommand: () => () => {},
    ...extra,
  };
}
