import { getThemeVariant, schemeTokenNames, type ColorSchemeId, type ResolvedTheme } from "./colorSchemes";

// The code editor registers how its global theme is set; the page tokens do not depend on it,
// so the appearance code stays free of the editor component.
type EditorThemeApplier = (theme: ResolvedTheme, schemeId: ColorSchemeId) => void;
let editorThemeApplier: EditorThemeApplier | null = null;

export function registerEditorThemeApplier(applier: EditorThemeApplier | null): void {
  editorThemeApplier = applier;
}

/** Applies a resolved theme and a scheme to the root element and the code editor. */
export function applyThemeTokens(theme: ResolvedTheme, schemeId: ColorSchemeId): void {
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    root.classList.add("theme-switching");
    root.setAttribute("data-theme", theme);
    root.setAttribute("data-scheme", schemeId);
    root.setAttribute("data-glass", "true");

    // Every token is written or removed, so nothing of an earlier scheme stays behind.
    const variant = getThemeVariant(schemeId, theme);
    for (const name of schemeTokenNames) {
      const value = variant.cssVars[name];
      if (value) root.style.setProperty(name, value);
      else root.style.removeProperty(name);
    }

    // One frame without transitions, so the whole page changes colour at once.
    if (typeof requestAnimationFrame === "function") {
      requestAnimationFrame(() => root.classList.remove("theme-switching"));
    } else {
      root.classList.remove("theme-switching");
    }
  }

  if (typeof window !== "undefined" && typeof CSS !== "undefined" && editorThemeApplier) {
    try {
      editorThemeApplier(theme, schemeId);
    } catch {
      // The page tokens are already in place; a failing editor theme changes nothing else.
    }
  }
}
