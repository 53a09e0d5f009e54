// The emulator's colours and font size, following the settings store.
import { useMemo } from "react";
import type { ITheme } from "@xterm/xterm";
import { getThemeVariant } from "../appearance/colorSchemes";
import { useSettingsStore } from "../stores/settingsStore";

export interface TerminalAppearance {
  theme: ITheme;
  fontSize: number;
}

export function useTerminalAppearance(): TerminalAppearance {
  const resolvedTheme = useSettingsStore((s) => s.resolvedTheme);
  const colorScheme = useSettingsStore((s) => s.colorScheme);
  const fontSize = useSettingsStore((s) => s.fontSize);
  return useMemo(
    () => ({ theme: getThemeVariant(colorScheme, resolvedTheme).terminalTheme, fontSize }),
    [colorScheme, resolvedTheme, fontSize],
  );
}
