// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore, nextAppearanceMode, settingsKeys, type AppearanceBridge } from "./settingsStore";
import { applyThemeTokens } from "../appearance/applyThemeTokens";
import { schemeTokenNames, type ResolvedTheme } from "../appearance/colorSchemes";
import { ONLY_VIEW, pageViews } from "./pageViews";

function fakeBridge(hostTheme: ResolvedTheme = "dark") {
  let systemListener: ((theme: ResolvedTheme) => void) | null = null;
  const bridge = {
    hostTheme,
    setAppearanceMode: vi.fn(async (mode: string) =>
      mode === "light" ? "light" : mode === "dark" ? "dark" : bridge.hostTheme,
    ),
    setLiquidGlass: vi.fn(async () => {}),
    onSystemThemeChanged: vi.fn((cb: (theme: ResolvedTheme) => void) => {
      systemListener = cb;
      return () => {
        systemListener = null;
      };
    }),
    systemChanges(theme: ResolvedTheme) {
      bridge.hostTheme = theme;
      systemListener?.(theme);
    },
  };
  return bridge satisfies AppearanceBridge & object;
}

// Another window of the same origin writes a key: this window only sees the storage event.
function otherWindowWrites(key: string | null, value: string | null) {
  if (key !== null) {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  }
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: value }));
}

const root = () => document.documentElement;
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  localStorage.clear();
  root().removeAttribute("style");
  root().className = "";
});
afterEach(() => vi.restoreAllMocks());

describe("reading stored preferences", () => {
  it.each([
    ["font size 30 is out of range", settingsKeys.fontSize, "30", "fontSize", 13],
    ["font size 9 is out of range", settingsKeys.fontSize, "9", "fontSize", 13],
    ["font size 13.5 is kept unrounded", settingsKeys.fontSize, "13.5", "fontSize", 13.5],
    ["font size that is not a number", settingsKeys.fontSize, "big", "fontSize", 13],
    ["tab size 3 is not offered", settingsKeys.tabSize, "3", "tabSize", 2],
    ["tab size 8", settingsKeys.tabSize, "8", "tabSize", 8],
    ["unknown scheme", settingsKeys.scheme, "monokai", "colorScheme", "tahoe"],
    ["known scheme", settingsKeys.scheme, "catppuccin", "colorScheme", "catppuccin"],
    ["word wrap needs exactly on", settingsKeys.wordWrap, "ON", "wordWrap", "off"],
    ["minimap needs exactly true", settingsKeys.minimap, "1", "minimap", false],
    ["minimap true", settingsKeys.minimap, "true", "minimap", true],
    ["relative line numbers", settingsKeys.lineNumbers, "relative", "lineNumbers", "relative"],
    ["odd line numbers", settingsKeys.lineNumbers, "off", "lineNumbers", "on"],
    ["unknown mode", settingsKeys.mode, "auto", "mode", "system"],
  ] as const)("%s", (_name, key, stored, member, expected) => {
    localStorage.setItem(key, stored);
    const store = createSettingsStore();
    expect(store.getState()[member]).toBe(expected);
    expect(localStorage.getItem(key)).toBe(stored); // never corrected
  });

  it("starts dark unless the stored mode is light, and with defaults on empty storage", () => {
    const state = createSettingsStore().getState();
    expect([state.mode, state.resolvedTheme, state.colorScheme, state.fontSize, state.tabSize]).toEqual([
      "system",
      "dark",
      "tahoe",
      13,
      2,
    ]);
    localStorage.setItem(settingsKeys.mode, "light");
    expect(createSettingsStore().getState().resolvedTheme).toBe("light");
  });

  it("steps and resets the font size within 10..24, halves going up", () => {
    localStorage.setItem(settingsKeys.fontSize, "13.5");
    const store = createSettingsStore();
    store.getState().stepFontSize(1);
    expect([store.getState().fontSize, localStorage.getItem(settingsKeys.fontSize)]).toEqual([15, "15"]);

    const down = createSettingsStore();
    down.setState({ fontSize: 13.5 });
    down.getState().stepFontSize(-1);
    expect(down.getState().fontSize).toBe(13);

    store.getState().setFontSize(24);
    store.getState().stepFontSize(1);
    expect(store.getState().fontSize).toBe(24);
    store.getState().setFontSize(10);
    store.getState().stepFontSize(-1);
    expect(store.getState().fontSize).toBe(10);
    store.getState().resetFontSize();
    expect(localStorage.getItem(settingsKeys.fontSize)).toBe("13");
  });

  it("applies a setting for this page when the storage refuses to keep it", () => {
    const store = createSettingsStore();
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      store.getState().setFontSize(18);
      expect(store.getState().fontSize).toBe(18);
    } finally {
      refuse.mockRestore();
    }
  });

  it("cycles the appearance modes", () => {
    expect([nextAppearanceMode("system"), nextAppearanceMode("light"), nextAppearanceMode("dark")]).toEqual([
      "light",
      "dark",
      "system",
    ]);
  });
});

describe("theme synchronisation", () => {
  it("asks the host, applies the scheme and sets the glass at start", async () => {
    localStorage.setItem(settingsKeys.glass, "false");
    localStorage.setItem(settingsKeys.scheme, "github");
    const bridge = fakeBridge("light");
    const store = createSettingsStore();
    const stop = await store.getState().initThemeSync(bridge);

    expect(localStorage.getItem(settingsKeys.glass)).toBeNull();
    expect(bridge.setAppearanceMode).toHaveBeenCalledWith("system");
    expect(bridge.setLiquidGlass).toHaveBeenCalledWith(true, false);
    expect(store.getState().resolvedTheme).toBe("light");
    expect(root().getAttribute("data-theme")).toBe("light");
    expect(root().getAttribute("data-scheme")).toBe("github");
    expect(root().style.getPropertyValue("--canvas-bg")).toBe("#ffffff");
    stop();
  });

  it("follows system theme changes only in system mode", async () => {
    const bridge = fakeBridge("dark");
    const store = createSettingsStore();
    const stop = await store.getState().initThemeSync(bridge);

    bridge.systemChanges("light");
    await settled();
    expect(store.getState().resolvedTheme).toBe("light");
    expect(bridge.setLiquidGlass).toHaveBeenLastCalledWith(true, false);
    expect(root().getAttribute("data-theme")).toBe("light");

    await store.getState().setMode("dark", bridge);
    bridge.systemChanges("light");
    await settled();
    expect(store.getState().resolvedTheme).toBe("dark");
    stop();
  });

  it("keeps settings in step with other windows through the storage event", async () => {
    const bridge = fakeBridge("dark");
    const store = createSettingsStore();
    const stop = await store.getState().initThemeSync(bridge);
    const writes = vi.spyOn(Storage.prototype, "setItem");

    otherWindowWrites(settingsKeys.fontSize, "18");
    otherWindowWrites(settingsKeys.tabSize, "4");
    otherWindowWrites(settingsKeys.wordWrap, "on");
    otherWindowWrites(settingsKeys.minimap, "true");
    otherWindowWrites(settingsKeys.lineNumbers, "relative");
    otherWindowWrites(settingsKeys.scheme, "solarized");
    const ownWrites = writes.mock.calls.length - 6; // the six writes of the other window
    expect(ownWrites).toBe(0);
    expect(store.getState()).toMatchObject({
      fontSize: 18,
      tabSize: 4,
      wordWrap: "on",
      minimap: true,
      lineNumbers: "relative",
      colorScheme: "solarized",
    });
    expect(root().style.getPropertyValue("--accent")).toBe("#268bd2");

    otherWindowWrites(settingsKeys.mode, "light");
    await settled();
    expect(bridge.setAppearanceMode).toHaveBeenLastCalledWith("light");
    expect(store.getState()).toMatchObject({ mode: "light", resolvedTheme: "light" });

    otherWindowWrites(settingsKeys.fontSize, "99"); // breaks the reading rule
    expect(store.getState().fontSize).toBe(13);

    otherWindowWrites(null, null); // storage cleared: nothing changes until the next start
    expect(store.getState().colorScheme).toBe("solarized");

    stop();
    otherWindowWrites(settingsKeys.fontSize, "20");
    expect(store.getState().fontSize).toBe(13);
  });

  it("stores the mode before the host answers and keeps the old mode when the host fails", async () => {
    const bridge = fakeBridge("dark");
    bridge.setAppearanceMode.mockRejectedValueOnce("no window");
    const store = createSettingsStore();
    await expect(store.getState().setMode("light", bridge)).rejects.toBe("no window");
    expect(localStorage.getItem(settingsKeys.mode)).toBe("light");
    expect(store.getState().mode).toBe("system");
  });
});

describe("applying theme tokens", () => {
  it("leaves no inline token of an earlier scheme behind", () => {
    applyThemeTokens("dark", "catppuccin");
    for (const name of schemeTokenNames) expect(root().style.getPropertyValue(name)).not.toBe("");
    applyThemeTokens("dark", "tahoe");
    for (const name of schemeTokenNames) expect(root().style.getPropertyValue(name)).toBe("");
    expect(root().style.length).toBe(0);
    expect(root().getAttribute("data-glass")).toBe("true");
  });

  it("sets the editors' theme through the editor mounted last; with none, or a failing one, the tokens alone", () => {
    const applied: string[] = [];
    applyThemeTokens("dark", "catppuccin");
    const unmountFailing = pageViews.editorTheme.mount(ONLY_VIEW, {
      apply: () => {
        throw new Error("editor gone");
      },
    });
    applyThemeTokens("light", "pycharm");
    expect(root().getAttribute("data-scheme")).toBe("pycharm");
    const unmount = pageViews.editorTheme.mount(ONLY_VIEW, {
      apply: (theme, scheme) => applied.push(`${theme} ${scheme}`),
    });
    applyThemeTokens("dark", "tahoe");
    unmount();
    unmountFailing();
    applyThemeTokens("light", "tahoe");
    expect(applied).toEqual(["dark tahoe"]);
  });

  it("switches transitions off for one frame", async () => {
    applyThemeTokens("light", "pycharm");
    expect(root().classList.contains("theme-switching")).toBe(true);
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(root().classList.contains("theme-switching")).toBe(false);
  });
});
