// The daemon answers the page's mark with the new overview and also announces the change to
// every page (ReviewStateChanged). The page that marked shows its answer already, so it lets
// one such event per mark pass without a reload: the first to arrive after the mark was sent.
// Events arrive in the order the daemon emitted them, and a mark's own is emitted after its
// answer was made; so an event let pass in its stead was emitted before it, and the mark's
// own event, coming later with nothing left to let pass, reloads.
export class OwnMarkEchoes {
  private readonly expected = new Map<string, number>();

  /** Expects the echo of a mark sent now; the returned function withdraws it (the mark failed). */
  expect(workspaceId: string): () => void {
    this.expected.set(workspaceId, (this.expected.get(workspaceId) ?? 0) + 1);
    let withdrawn = false;
    return () => {
      if (withdrawn) return;
      withdrawn = true;
      this.take(workspaceId);
    };
  }

  /** True when the event is one the page's own marks made, now accounted for. */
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
