import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../bridge/bridge";
import { buildPaletteCommands } from "../palette/paletteCommands";
import { initialAppData, useAppStore } from "../stores/appStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { COMMANDS } from "./commandRegistry";
import { readShortcutState } from "./pageShortcutState";
import { runShortcutAction } from "./runShortcutAction";
import { shortcutFor } from "./shortcutDecision";

const bridge = { kind: "desktop-shell", titlebarLeftInsetPx: 0 } as unknown as Bridge;
const maximizeKey = { key: "J", code: "KeyJ", metaKey: false, ctrlKey: true, shiftKey: true, altKey: false };

function pressMaximize(): void {
  const action = shortcutFor(maximizeKey, readShortcutState(bridge, null));
  if (action) runShortcutAction(action, bridge);
}

describe("the command table", () => {
  const setDrawerOpen = vi.fn(async (_ws: string, open: boolean) => useTerminalStore.setState({ drawerOpen: open }));

  beforeEach(() => {
    useAppStore.setState({ ...initialAppData(), activeWorkspaceId: "ws" });
    useTerminalStore.setState({ drawerOpen: false, maximized: false, setDrawerOpen });
    setDrawerOpen.mockClear();
  });

  it("maximises the terminal through one body: the palette opens a closed drawer, the key leaves it closed", async () => {
    pressMaximize();
    expect(setDrawerOpen).not.toHaveBeenCalled();
    expect(useTerminalStore.getState().maximized).toBe(false);

    buildPaletteCommands(bridge)
      .find((c) => c.id === "terminal:maximize")
      ?.run();
    await vi.waitFor(() => expect(useTerminalStore.getState().maximized).toBe(true));
    expect(setDrawerOpen).toHaveBeenCalledWith("ws", true);

    pressMaximize();
    expect(useTerminalStore.getState().maximized).toBe(false);
    expect(setDrawerOpen).toHaveBeenCalledTimes(1);
  });

  it("names each menu item and palette row once", () => {
    const menuIds = COMMANDS.flatMap((c) => (c.menuId ? [c.menuId] : []));
    const paletteIds = COMMANDS.flatMap((c) => (c.palette ? [c.palette.id] : []));
    expect(new Set(menuIds).size).toBe(menuIds.length);
    expect(new Set(paletteIds).size).toBe(paletteIds.length);
  });
});
