// The daemon answers the page's own change (a mark, a stage, a commit) and also announces it to
// every page with an event (ReviewStateChanged; GitStateChanged and ReviewStateChanged for a
// change of git's). The page that made the change reads or holds its result already, so it lets
// one event of each such kind per change pass without a reload: the first to arrive after the
// change was sent. Events arrive in the order the daemon emitted them, and a change's own is
// emitted before its answer; so an event let pass in its stead was emitted before it, and the
// change's own event, coming later with nothing left to let pass, reloads.
export class OwnEchoes {
  private readonly expected = new Map<string, number>();

  /** Expects the echo of a change sent now; the returned function withdraws it (the change failed). */
  expect(workspaceId: string): () => void {
    this.expected.set(workspaceId, (this.expected.get(workspaceId) ?? 0) + 1);
    let withdrawn = false;
    return () => {
      if (withdrawn) return;
      withdrawn = true;
      this.take(workspaceId);
    };
  }

  /** True when the event is one the page's own changes made, now accounted for. */
  take(workspaceId: string): boolean {
    const n = this.expected.get(workspaceId) ?? 0;
    if (n === 0) return false;
    if (n === 1) this.expected.delete(workspaceId);
    else this.expected.set(workspaceId, n - 1);
    return true;
  }

  /** Forgets what the workspace expects: a full reload reads everything anew, and an echo lost
   * with the event socket must not let a later event pass. */
  clear(workspaceId: string): void {
    this.expected.delete(workspaceId);
  }
}
