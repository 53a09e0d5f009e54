// The emulator's colours and font size, following the settings store.
import { useMemo } from "react";
import type { ITheme } from "@xterm/xterm";
import { useSettingsStore } from "../stores/settingsStore";

const DEFAULT_FONT_SIZE = 13;

// The scrolling area's background stays transparent so the host's canvas colour shows.
const DARK: ITheme = {
  background: "#00000000",
  foreground: "#e6e6e6",
  cursor: "#e6e6e6",
  selectionBackground: "#3a5a8c80",
};
const LIGHT: ITheme = {
  background: "#ffffff00",
  foreground: "#1d1d1f",
  cursor: "#1d1d1f",
  selectionBackground: "#9cc2ff80",
};

export interface TerminalAppearance {
  theme: ITheme;
  fontSize: number;
}

export function useTerminalAppearance(): TerminalAppearance {
  const resolvedTheme = useSettingsStore((s) => s.resolvedTheme);
  return useMemo(
    () => ({ theme: resolvedTheme === "light" ? LIGHT : DARK, fontSize: DEFAULT_FONT_SIZE }),
    [resolvedTheme],
  );
}
