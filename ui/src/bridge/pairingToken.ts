// Where a browser page keeps the token it paired with: in memory and in the tab's session
// storage, never in persistent storage, so a reload of the tab needs no token again while
// a new browser session must pair again, and nothing of it stays for whatever serves this
// port later to read back.

export const PAIRED_TOKEN_KEY = "lurvik.daemon.token";
export const PAIRED_ORIGIN_KEY = "lurvik.daemon.baseUrl";

type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** Runs storage writes: at once, or later (a page's first use of its storage waits on the browser). */
export type StorageWrites = (write: () => void) => void;

const trimSlash = (url: string) => url.replace(/\/$/, "");

export class PairingTokenStore {
  private paired: { origin: string; token: string } | null = null;

  constructor(
    private readonly session: KeyValueStore | null,
    persistent: KeyValueStore | null,
    private readonly writes: StorageWrites = (write) => write(),
  ) {
    // Earlier versions kept the token in persistent storage: it goes.
    writes(() => {
      try {
        persistent?.removeItem(PAIRED_TOKEN_KEY);
        persistent?.removeItem(PAIRED_ORIGIN_KEY);
      } catch {
        // Refused: there is nothing this page can do about it.
      }
    });
  }

  remember(origin: string, token: string): void {
    this.paired = { origin: trimSlash(origin), token };
    this.writes(() => {
      try {
        this.session?.setItem(PAIRED_TOKEN_KEY, token);
        this.session?.setItem(PAIRED_ORIGIN_KEY, trimSlash(origin));
      } catch {
        // Storage full or refused: the token lasts for this page only.
      }
    });
  }

  /** The token paired with `origin` in this page or tab, or the empty text. */
  recall(origin: string): string {
    const wanted = trimSlash(origin);
    if (this.paired) return this.paired.origin === wanted ? this.paired.token : "";
    let token: string | null = null;
    let pairedOrigin: string | null = null;
    try {
      token = this.session?.getItem(PAIRED_TOKEN_KEY) ?? null;
      pairedOrigin = this.session?.getItem(PAIRED_ORIGIN_KEY) ?? null;
    } catch {
      return "";
    }
    if (token === null || (pairedOrigin !== null && trimSlash(pairedOrigin) !== wanted)) return "";
    return token;
  }
}
