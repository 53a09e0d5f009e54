// The code editor and the review diff editor are their own chunks, loaded on first use so the
// page's first script stays small. A while after the file tree shows, once the page has nothing
// else to do, both are fetched and evaluated ahead of time, so the first file opened finds them
// ready.

export interface IdleScheduler {
  (run: () => void): void;
}

/** Runs `run` when the browser is idle (or soon, where idle callbacks are missing). */
export const whenIdle: IdleScheduler = (run) => {
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: 3000 });
  else setTimeout(run, 200);
};

/** How long the preload waits after the tree shows: the tree's first frames and the answers read
 * just after it come first (the editor's style sheet alone restyles the whole page, and its
 * evaluation holds the page for a frame or more). */
export const PRELOAD_SETTLE_MS = 1000;

const afterSettling = (run: () => void) => void setTimeout(run, PRELOAD_SETTLE_MS);

const loaded = new Map<string, Promise<unknown>>();

/**
 * One load per chunk, shared by the idle preload and the view that needs it; a failed load
 * is forgotten, so the next use tries again.
 */
export function loadOnce<T>(name: string, load: () => Promise<T>): Promise<T> {
  let pending = loaded.get(name) as Promise<T> | undefined;
  if (!pending) {
    pending = load();
    loaded.set(name, pending);
    pending.catch(() => loaded.delete(name));
  }
  return pending;
}

let started = false;

/**
 * Once the page has settled, loads each chunk in an idle period of its own, one after the other,
 * so no single task holds the page for longer than one chunk's evaluation. Only the first call
 * does anything.
 */
export function preloadWhenIdle(
  loads: readonly (() => Promise<unknown>)[],
  idle: IdleScheduler = whenIdle,
  settle: IdleScheduler = afterSettling,
): void {
  if (started) return;
  started = true;
  const next = (index: number) => {
    if (index >= loads.length) return;
    idle(() => {
      loads[index]().then(
        () => next(index + 1),
        () => {}, // the view loads it again when it is needed
      );
    });
  };
  settle(() => next(0));
}

/** For tests: lets the next call preload again and forgets the loads. */
export function resetPreloadForTests(): void {
  started = false;
  loaded.clear();
}
