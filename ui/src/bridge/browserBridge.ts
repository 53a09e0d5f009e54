import { eventSocketUrl } from "../api/socketUrls";
import type { Bridge, ResolvedTheme } from "./bridge";

// Keys the pairing form writes under this bridge; the bridge reads them back so that a
// reload of a paired page does not ask for the token again.
export const BROWSER_TOKEN_KEY = "lurvik.daemon.token";
export const BROWSER_BASE_URL_KEY = "lurvik.daemon.baseUrl";

function storage(win: Window): Storage | null {
  try {
    return win.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Takes the token out of the page address (`?token=` or `#token=`) and replaces the
 * address at once, so the token never stays in the address bar or the history.
 */
export function takeTokenFromAddress(win: Window): string | null {
  const url = new URL(win.location.href);
  let token: string | null = null;
  if (url.searchParams.has("token")) {
    token = url.searchParams.get("token");
    url.searchParams.delete("token");
  }
  const hash = url.hash.startsWith("#") ? url.hash.slice(1) : url.hash;
  if (hash !== "") {
    const hashParams = new URLSearchParams(hash);
    if (hashParams.has("token")) {
      token ??= hashParams.get("token");
      hashParams.delete("token");
      const rest = hashParams.toString();
      url.hash = rest === "" ? "" : `#${rest}`;
    }
  }
  if (token === null) return null;
  win.history.replaceState(win.history.state, "", url.pathname + url.search + url.hash);
  return token.trim();
}

/** The token remembered for this origin, or the empty text. */
function rememberedToken(win: Window, origin: string): string {
  const store = storage(win);
  if (!store) return "";
  const base = store.getItem(BROWSER_BASE_URL_KEY);
  const token = store.getItem(BROWSER_TOKEN_KEY);
  if (token === null || (base !== null && base.replace(/\/$/, "") !== origin)) return "";
  return token;
}

function rememberToken(win: Window, origin: string, token: string): void {
  const store = storage(win);
  if (!store) return;
  try {
    store.setItem(BROWSER_TOKEN_KEY, token);
    store.setItem(BROWSER_BASE_URL_KEY, origin);
  } catch {
    // Storage full or refused: the token lasts for this page only.
  }
}

function systemTheme(win: Window): ResolvedTheme {
  return win.matchMedia?.("(prefers-color-scheme: dark)").matches === false ? "light" : "dark";
}

export function createBrowserBridge(win: Window): Bridge {
  const origin = win.location.origin;
  const fromAddress = takeTokenFromAddress(win);
  if (fromAddress !== null && fromAddress !== "") rememberToken(win, origin, fromAddress);

  return {
    kind: "web-remote",
    titlebarLeftInsetPx: 12,
    getConnectionConfig: async () => {
      const token = rememberedToken(win, origin);
      return { baseUrl: origin, wsUrl: eventSocketUrl(origin, token), token };
    },
    setAppearanceMode: async (mode) => (mode === "light" || mode === "dark" ? mode : systemTheme(win)),
    onSystemThemeChanged: (callback) => {
      const query = win.matchMedia?.("(prefers-color-scheme: dark)");
      if (!query) return () => {};
      const onChange = (event: MediaQueryListEvent) => callback(event.matches ? "dark" : "light");
      query.addEventListener("change", onChange);
      return () => query.removeEventListener("change", onChange);
    },
    setLiquidGlass: async () => {},
    onMenuCommand: () => () => {},
  };
}
