import { eventSocketUrl } from "../api/socketUrls";
import { persistentStorage, tabSessionStorage } from "../shared/browserStorage";
import type { Bridge } from "./bridge";
import { PairingTokenStore } from "./pairingToken";
import { systemTheme } from "./firstTheme";

const pairingStores = new WeakMap<Window, PairingTokenStore>();

/** A storage the page reaches only when it first reads or writes it. */
function reachedOnUse(reach: () => Storage | null): Pick<Storage, "getItem" | "setItem" | "removeItem"> {
  let storage: Storage | null | undefined;
  const reached = () => (storage === undefined ? (storage = reach()) : storage);
  return {
    getItem: (key) => reached()?.getItem(key) ?? null,
    setItem: (key, value) => reached()?.setItem(key, value),
    removeItem: (key) => reached()?.removeItem(key),
  };
}

/** Where this page keeps the token it paired with (the pairing form writes it too). Its writes
 * wait for the task after the one that builds it: the page's first reach for its storage waits
 * on the browser, and the start-up requests leave first. */
export function pairingTokenStoreOf(win: Window): PairingTokenStore {
  let store = pairingStores.get(win);
  if (!store) {
    store = new PairingTokenStore(
      reachedOnUse(() => tabSessionStorage(win)),
      reachedOnUse(() => persistentStorage(win)),
      (write) => void win.setTimeout(write, 0),
    );
    pairingStores.set(win, store);
  }
  return store;
}

/**
 * Takes the token out of the page address (`?token=` or `#token=`) and replaces the
 * address at once, so the token leaves the address bar and the tab's history. (The
 * browser's history database may still keep a first address with `?token=`: links
 * carry it after `#`, which is never sent to a server.)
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

export function createBrowserBridge(win: Window): Bridge {
  const origin = win.location.origin;
  const pairing = pairingTokenStoreOf(win);
  const fromAddress = takeTokenFromAddress(win);
  if (fromAddress !== null && fromAddress !== "") pairing.remember(origin, fromAddress);

  return {
    kind: "web-remote",
    titlebarLeftInsetPx: 12,
    titlebarRightInsetPx: 12,
    getConnectionConfig: async () => {
      const token = pairing.recall(origin);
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
