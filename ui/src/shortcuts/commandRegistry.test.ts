import { beforeEach, describe, expect, it, vi } from "vitest";
import { colorSchemes } from "../appearance/colorSchemes";
import type { Bridge } from "../bridge/bridge";
import { buildPaletteCommands } from "../palette/paletteCommands";
import { COMMAND_ROWS } from "../shared/commandTable";
import { BINDINGS } from "../shared/keyBindings";
import table from "../shared/keyBindings.json";
import { initialAppData, useAppStore } from "../stores/appStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { BEHAVIOURS, COMMANDS } from "./commandRegistry";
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

  it("maximises the terminal alike from the key and the palette: a closed drawer opens first", async () => {
    pressMaximize();
    await vi.waitFor(() => expect(useTerminalStore.getState().maximized).toBe(true));
    expect(setDrawerOpen).toHaveBeenCalledWith("ws", true);

    pressMaximize();
    expect(useTerminalStore.getState().maximized).toBe(false);

    useTerminalStore.setState({ drawerOpen: false });
    buildPaletteCommands(bridge)
      .find((c) => c.id === "terminal:maximize")
      ?.run();
    await vi.waitFor(() => expect(useTerminalStore.getState().maximized).toBe(true));
    expect(setDrawerOpen).toHaveBeenCalledTimes(2);
  });

  it("names each command, menu item and palette row once", () => {
    const ids = COMMANDS.map((c) => c.id);
    const paletteIds = COMMANDS.flatMap((c) => (c.palette ? [c.palette.id] : []));
    expect(new Set(ids).size).toBe(ids.length);
    expect(new Set(paletteIds).size).toBe(paletteIds.length);
  });

  it("takes its rows from the table the desktop menu reads, each row with what it runs", () => {
    expect(Object.keys(BEHAVIOURS).sort()).toEqual(table.commands.map((row) => row.id).sort());
    const fromTable = COMMANDS.filter((c) => !c.id.startsWith("color_scheme:")).map(({ id, menu, palette, keys }) => ({
      id,
      ...(menu !== undefined ? { menu } : {}),
      ...(palette !== undefined ? { palette } : {}),
      ...(keys !== undefined ? { keys } : {}),
    }));
    expect(fromTable).toEqual(table.commands.filter((row) => row.id !== "color_scheme"));
    // Every key a command names is in the key table.
    const bindingIds = new Set(BINDINGS.map((b) => b.id));
    expect(COMMAND_ROWS.flatMap((row) => row.keys ?? []).filter((key) => !bindingIds.has(key))).toEqual([]);
  });

  it("lists one palette row per colour scheme where the table's row stands", () => {
    const ids = buildPaletteCommands(bridge).map((c) => c.id);
    const dark = ids.indexOf("theme:dark");
    expect(ids.slice(dark + 1, dark + 1 + colorSchemes.length)).toEqual(colorSchemes.map((s) => `scheme:${s.id}`));
    expect(ids[dark + 1 + colorSchemes.length]).toBe("zoom:in");
  });
});
