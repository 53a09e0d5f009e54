// The page's one way to reach browser storage: null where there is none or the browser
// refuses it (storage disabled, a sandboxed frame, tests without a page).

function reach(pick: (win: Window) => Storage | undefined, win?: Window): Storage | null {
  try {
    const target = win ?? (typeof window !== "undefined" ? window : undefined);
    return target ? (pick(target) ?? null) : null;
  } catch {
    return null;
  }
}

/** Storage kept across browser sessions. */
export function persistentStorage(win?: Window): Storage | null {
  return reach((w) => w.localStorage, win);
}

/** Storage of this tab's session: kept across its reloads, gone with the session. */
export function tabSessionStorage(win?: Window): Storage | null {
  return reach((w) => w.sessionStorage, win);
}
