import { create } from "zustand";
import type { Bridge, ResolvedTheme } from "../bridge/bridge";

// Placeholder of the settings store: follows the system theme through the bridge. The
// appearance work replaces it with stored preferences and colour schemes.

export interface SettingsState {
  resolvedTheme: ResolvedTheme;
  initThemeSync(bridge: Bridge): Promise<() => void>;
}

function applyTheme(theme: ResolvedTheme): void {
  if (typeof document !== "undefined") document.documentElement.dataset.theme = theme;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  resolvedTheme: "dark",
  initThemeSync: async (bridge) => {
    const follow = (theme: ResolvedTheme) => {
      set({ resolvedTheme: theme });
      applyTheme(theme);
    };
    const stop = bridge.onSystemThemeChanged(follow);
    try {
      follow(await bridge.setAppearanceMode("system"));
    } catch {
      follow("dark");
    }
    return stop;
  },
}));
