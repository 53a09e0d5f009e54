// The appearance the page shows from its first frame, before the host has been asked: in
// the desktop the window's own (the desktop keeps the mode chosen last and knows the
// system's), in a browser the mode saved here, else the system's preference. The document's
// first script applies it, so this module stays small and imports little.
import { persistentStorage, readStored } from "../shared/browserStorage";
import type { AppearanceMode, ResolvedTheme } from "./bridge";
import { findDesktopTransport } from "./desktopTransport";

/** Where the page keeps the appearance mode chosen last. */
export const APPEARANCE_MODE_KEY = "lurvik.appearance.mode";

/** The stored mode; anything else follows the system. */
export const readAppearanceMode = (raw: string | null): AppearanceMode =>
  raw === "light" || raw === "dark" || raw === "system" ? raw : "system";

/** The browser's colour preference; dark where it has none. */
export function systemTheme(win: Window): ResolvedTheme {
  return win.matchMedia?.("(prefers-color-scheme: dark)").matches === false ? "light" : "dark";
}

export function firstTheme(win: Window): ResolvedTheme {
  const desktop = findDesktopTransport(win)?.initialTheme;
  if (desktop === "light" || desktop === "dark") return desktop;
  const mode = readAppearanceMode(readStored(APPEARANCE_MODE_KEY, persistentStorage(win)));
  return mode === "system" ? systemTheme(win) : mode;
}
