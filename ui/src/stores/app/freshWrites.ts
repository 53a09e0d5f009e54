// Several reloads store the same member (the tree comes with the file list and with the git
// data). Each takes a stamp as its requests leave; a member keeps the answer of the latest
// stamp that came back, so a slow older answer never replaces a newer one.
export class FreshWrites<S extends object> {
  private clock = 0;
  private readonly stamps = new Map<keyof S, number>();

  constructor(private readonly set: (partial: Partial<S>) => void) {}

  stamp(): number {
    return ++this.clock;
  }

  /** The stamp of the answer the member shows (0 before any). */
  stampOf(key: keyof S): number {
    return this.stamps.get(key) ?? 0;
  }

  /** Stores the members no later stamp has written yet, in one update. */
  store(stamp: number, partial: Partial<S>): void {
    const kept: Partial<S> = {};
    let any = false;
    for (const key of Object.keys(partial) as Array<keyof S>) {
      if ((this.stamps.get(key) ?? 0) > stamp) continue;
      this.stamps.set(key, stamp);
      kept[key] = partial[key];
      any = true;
    }
    if (any) this.set(kept);
  }

  /** A write of what the user just did or the daemon just answered to it. */
  storeNow(partial: Partial<S>): void {
    this.store(this.stamp(), partial);
  }
}
