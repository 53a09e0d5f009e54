// Reloads of one key (one kind of data of one workspace) run one at a time. A request that
// comes while one runs marks the key dirty, and exactly one more run follows the current
// one, however many requests came meanwhile: the last state read is never older than the
// last request, and a burst of events costs at most two reads of each kind.

type Run = () => Promise<void>;

interface Pending {
  run: Run;
  promise: Promise<void>;
  resolve(): void;
  reject(failure: unknown): void;
}

interface Lane {
  running: boolean;
  /** The page's own writes in flight that hold the key's reloads back. */
  holds: number;
  pending: Pending | null;
}

export class ReloadQueue {
  private readonly lanes = new Map<string, Lane>();

  /**
   * Settles with the run that reads a state at least as new as this call. `deferred`: a run
   * that could start at once waits one task, queued, so that the events the daemon sent with
   * the one that asked (its GitStateChanged and ReviewStateChanged of one change) find it
   * queued and join it.
   */
  request(key: string, run: Run, options?: { deferred: boolean }): Promise<void> {
    const lane = this.lane(key);
    const idle = !lane.running && lane.holds === 0;
    if (idle && !options?.deferred) return this.start(key, lane, run);
    if (idle && !lane.pending) {
      lane.holds += 1;
      setTimeout(() => {
        lane.holds -= 1;
        this.next(key, lane);
      }, 0);
    }
    if (lane.pending) {
      // The queued run starts later and reads the state then; the newest closure is kept.
      lane.pending.run = run;
      return lane.pending.promise;
    }
    let resolve!: () => void;
    let reject!: (failure: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    lane.pending = { run, promise, resolve, reject };
    return promise;
  }

  /**
   * Holds the key's reloads back while `work` runs: the page's own write, whose answer the
   * page stores itself. Requests meanwhile (the daemon's event of that very write) queue one
   * run, so it neither races the write's answer nor delays it. The run starts a task after
   * the answer is stored, once the page has drawn it (the view renders a store change in a
   * microtask).
   */
  async hold<T>(key: string, work: () => Promise<T>): Promise<T> {
    const lane = this.lane(key);
    lane.holds += 1;
    try {
      return await work();
    } finally {
      setTimeout(() => {
        lane.holds -= 1;
        this.next(key, lane);
      }, 0);
    }
  }

  /** True while a run of the key waits to start: it will read a state newer than this call. */
  isQueued(key: string): boolean {
    return (this.lanes.get(key)?.pending ?? null) !== null;
  }

  /** True while a run of the key is in flight. */
  isRunning(key: string): boolean {
    return this.lanes.get(key)?.running ?? false;
  }

  private lane(key: string): Lane {
    let lane = this.lanes.get(key);
    if (!lane) {
      lane = { running: false, holds: 0, pending: null };
      this.lanes.set(key, lane);
    }
    return lane;
  }

  private start(key: string, lane: Lane, run: Run): Promise<void> {
    // Started at once, so the run reads the state of the moment it was asked for.
    lane.running = true;
    let done: Promise<void>;
    try {
      done = run();
    } catch (failure) {
      done = Promise.reject(failure);
    }
    const next = () => {
      lane.running = false;
      this.next(key, lane);
    };
    done.then(next, next);
    return done;
  }

  private next(key: string, lane: Lane): void {
    if (lane.running || lane.holds > 0) return;
    const queued = lane.pending;
    if (!queued) {
      this.lanes.delete(key);
      return;
    }
    lane.pending = null;
    this.start(key, lane, queued.run).then(queued.resolve, queued.reject);
  }
}
