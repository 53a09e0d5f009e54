import { getThemeVariant, schemeTokenNames, type ColorSchemeId, type ResolvedTheme } from "./colorSchemes";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";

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

  // The editors' theme is one for the page: a mounted editor sets it now, with the tokens;
  // with none mounted, the next one sets it as it mounts.
  try {
    pageViews.editorTheme.ask(ONLY_VIEW, (editor) => editor.apply(theme, schemeId));
  } catch {
    // The page tokens are already in place; a failing editor theme changes nothing else.
  }
}
