import { create } from "zustand";
import { applyThemeTokens } from "../appearance/applyThemeTokens";
import { isColorSchemeId, type ColorSchemeId, type ResolvedTheme } from "../appearance/colorSchemes";
import { readStored, removeStored, writeStored } from "../shared/browserStorage";
import { APPEARANCE_MODE_KEY, firstTheme, readAppearanceMode } from "../bridge/firstTheme";

export type AppearanceMode = "system" | "light" | "dark";
export type WordWrap = "on" | "off";
export type LineNumbersStyle = "on" | "relative";
export type TabSize = 2 | 4 | 8;

/** What the settings need of the host bridge. */
export interface AppearanceBridge {
  setAppearanceMode(mode: AppearanceMode): Promise<ResolvedTheme>;
  setLiquidGlass(enabled: boolean, isDark: boolean): Promise<void>;
  onSystemThemeChanged(callback: (theme: ResolvedTheme) => void): () => void;
}

export const settingsKeys = {
  mode: APPEARANCE_MODE_KEY,
  scheme: "lurvik.appearance.scheme",
  fontSize: "lurvik.editor.fontSize",
  tabSize: "lurvik.editor.tabSize",
  wordWrap: "lurvik.editor.wordWrap",
  minimap: "lurvik.editor.minimap",
  lineNumbers: "lurvik.editor.lineNumbers",
  glass: "lurvik.appearance.glass",
} as const;

export const DEFAULT_FONT_SIZE = 13;

// Reading rules: anything outside them gives the default and is never written back.
export const readScheme = (raw: string | null): ColorSchemeId => (isColorSchemeId(raw) ? raw : "tahoe");
export function readFontSize(raw: string | null): number {
  if (raw === null) return DEFAULT_FONT_SIZE;
  const value = Number(raw);
  return Number.isFinite(value) && value >= 10 && value <= 24 ? value : DEFAULT_FONT_SIZE;
}
export function readTabSize(raw: string | null): TabSize {
  const value = raw === null ? NaN : Number(raw);
  return value === 4 || value === 8 ? value : 2;
}
export const readWordWrap = (raw: string | null): WordWrap => (raw === "on" ? "on" : "off");
export const readMinimap = (raw: string | null): boolean => raw === "true";
export const readLineNumbers = (raw: string | null): LineNumbersStyle => (raw === "relative" ? "relative" : "on");

export function nextAppearanceMode(mode: AppearanceMode): AppearanceMode {
  return mode === "system" ? "light" : mode === "light" ? "dark" : "system";
}

export interface SettingsState {
  mode: AppearanceMode;
  resolvedTheme: ResolvedTheme;
  colorScheme: ColorSchemeId;
  fontSize: number;
  tabSize: TabSize;
  wordWrap: WordWrap;
  minimap: boolean;
  lineNumbers: LineNumbersStyle;
  settingsOpen: boolean;

  initThemeSync(bridge: AppearanceBridge): Promise<() => void>;
  setMode(mode: AppearanceMode, bridge: AppearanceBridge): Promise<void>;
  setColorScheme(scheme: ColorSchemeId): void;
  setFontSize(size: number): void;
  stepFontSize(delta: number): void;
  resetFontSize(): void;
  setTabSize(size: TabSize): void;
  setWordWrap(wrap: WordWrap): void;
  setMinimap(enabled: boolean): void;
  setLineNumbers(style: LineNumbersStyle): void;
  setSettingsOpen(open: boolean): void;
}

/** Reads every stored preference; used when a store is made (at page load). */
function initialSettings() {
  return {
    mode: readAppearanceMode(readStored(settingsKeys.mode)),
    // As the page's first frame showed it, until the host answers.
    resolvedTheme: typeof window !== "undefined" ? firstTheme(window) : ("dark" as ResolvedTheme),
    colorScheme: readScheme(readStored(settingsKeys.scheme)),
    fontSize: readFontSize(readStored(settingsKeys.fontSize)),
    tabSize: readTabSize(readStored(settingsKeys.tabSize)),
    wordWrap: readWordWrap(readStored(settingsKeys.wordWrap)),
    minimap: readMinimap(readStored(settingsKeys.minimap)),
    lineNumbers: readLineNumbers(readStored(settingsKeys.lineNumbers)),
    settingsOpen: false,
  };
}

export function createSettingsStore() {
  return create<SettingsState>()((set, get) => {
    async function applyResolvedTheme(theme: ResolvedTheme, bridge: AppearanceBridge) {
      applyThemeTokens(theme, get().colorScheme);
      await bridge.setLiquidGlass(true, theme === "dark");
    }

    const setFontSize = (size: number) => {
      // Math.round sends a half up (12.5 -> 13), as wanted.
      const value = Math.min(24, Math.max(10, Math.round(size)));
      writeStored(settingsKeys.fontSize, String(value));
      set({ fontSize: value });
    };

    return {
      ...initialSettings(),

      async initThemeSync(bridge) {
        try {
          removeStored(settingsKeys.glass);
        } catch {
          // nothing to clean up
        }
        const schemeAtStart = get().colorScheme;
        const theme = await bridge.setAppearanceMode(get().mode);
        applyThemeTokens(theme, schemeAtStart);
        await bridge.setLiquidGlass(true, theme === "dark");
        set({ resolvedTheme: theme });

        const unsubscribeSystem = bridge.onSystemThemeChanged((systemTheme) => {
          if (get().mode !== "system") return;
          void applyResolvedTheme(systemTheme, bridge).then(() => set({ resolvedTheme: systemTheme }));
        });

        const onStorage = (event: StorageEvent) => {
          if (event.key === null) return; // storage cleared elsewhere: wait for the next start
          switch (event.key) {
            case settingsKeys.scheme: {
              const scheme = readScheme(event.newValue);
              applyThemeTokens(get().resolvedTheme, scheme);
              set({ colorScheme: scheme });
              break;
            }
            case settingsKeys.mode:
              void get().setMode(readAppearanceMode(event.newValue), bridge);
              break;
            case settingsKeys.fontSize:
              set({ fontSize: readFontSize(event.newValue) });
              break;
            case settingsKeys.tabSize:
              set({ tabSize: readTabSize(event.newValue) });
              break;
            case settingsKeys.wordWrap:
              set({ wordWrap: readWordWrap(event.newValue) });
              break;
            case settingsKeys.minimap:
              set({ minimap: readMinimap(event.newValue) });
              break;
            case settingsKeys.lineNumbers:
              set({ lineNumbers: readLineNumbers(event.newValue) });
              break;
          }
        };
        const hasWindow = typeof window !== "undefined";
        if (hasWindow) window.addEventListener("storage", onStorage);

        return () => {
          unsubscribeSystem();
          if (hasWindow) window.removeEventListener("storage", onStorage);
        };
      },

      async setMode(mode, bridge) {
        writeStored(settingsKeys.mode, mode);
        const theme = await bridge.setAppearanceMode(mode);
        await applyResolvedTheme(theme, bridge);
        set({ mode, resolvedTheme: theme });
      },

      setColorScheme(scheme) {
        writeStored(settingsKeys.scheme, scheme);
        applyThemeTokens(get().resolvedTheme, scheme);
        set({ colorScheme: scheme });
      },

      setFontSize,
      stepFontSize: (delta) => setFontSize(get().fontSize + delta),
      resetFontSize: () => setFontSize(DEFAULT_FONT_SIZE),

      setTabSize(size) {
        writeStored(settingsKeys.tabSize, String(size));
        set({ tabSize: size });
      },
      setWordWrap(wrap) {
        writeStored(settingsKeys.wordWrap, wrap);
        set({ wordWrap: wrap });
      },
      setMinimap(enabled) {
        writeStored(settingsKeys.minimap, enabled ? "true" : "false");
        set({ minimap: enabled });
      },
      setLineNumbers(style) {
        writeStored(settingsKeys.lineNumbers, style);
        set({ lineNumbers: style });
      },
      setSettingsOpen: (open) => set({ settingsOpen: open }),
    };
  });
}

export const useSettingsStore = createSettingsStore();
