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

/** The text stored under `key`, or null when there is none or the storage refuses. */
export function readStored(key: string, storage: Pick<Storage, "getItem"> | null = persistentStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores text under `key`; when the storage is full or refuses, the value lasts for this page only. */
export function writeStored(
  key: string,
  value: string,
  storage: Pick<Storage, "setItem"> | null = persistentStorage(),
): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Kept in the page's own state only.
  }
}

export function removeStored(key: string, storage: Pick<Storage, "removeItem"> | null = persistentStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Nothing was kept.
  }
}
