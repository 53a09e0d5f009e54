// A view whose last load failed is read again by itself, after a wait that grows with each
// failure in a row: what failed (a workspace folder moved away and back, a repository mended, a
// busy daemon) can come back without any event saying so.
export const LOAD_RETRY_FIRST_MS = 1000;
export const LOAD_RETRY_LAST_MS = 30_000;

export interface LoadRetryDeps {
  setTimer(run: () => void, ms: number): void;
  /** Reads the workspace's data again (a no-op once it is no longer shown). */
  retry(workspaceId: string): Promise<void>;
  /** Whether a load of the workspace shown failed last. */
  failing(workspaceId: string): boolean;
}

export class LoadRetry {
  private waitMs = LOAD_RETRY_FIRST_MS;
  // The workspace a retry is planned for.
  private planned: string | null = null;

  constructor(private readonly deps: LoadRetryDeps) {}

  /** A load of `workspaceId` failed: a retry follows, unless one is planned already. */
  failed(workspaceId: string): void {
    if (this.planned === workspaceId) return;
    if (this.planned !== null) this.waitMs = LOAD_RETRY_FIRST_MS;
    this.planned = workspaceId;
    const wait = this.waitMs;
    this.waitMs = Math.min(wait * 2, LOAD_RETRY_LAST_MS);
    this.deps.setTimer(() => {
      if (this.planned !== workspaceId) return;
      this.planned = null;
      if (!this.deps.failing(workspaceId)) {
        this.waitMs = LOAD_RETRY_FIRST_MS;
        return;
      }
      void this.deps
        .retry(workspaceId)
        .catch(() => {})
        .then(() => {
          if (!this.deps.failing(workspaceId)) this.waitMs = LOAD_RETRY_FIRST_MS;
        });
    }, wait);
  }
}
