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
  pending: Pending | null;
}

export class ReloadQueue {
  private readonly lanes = new Map<string, Lane>();

  /** Settles with the run that reads a state at least as new as this call. */
  request(key: string, run: Run): Promise<void> {
    const lane = this.lanes.get(key);
    if (!lane) {
      const fresh: Lane = { pending: null };
      this.lanes.set(key, fresh);
      return this.start(key, fresh, run);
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

  /** True while a run of the key is in flight. */
  isRunning(key: string): boolean {
    return this.lanes.has(key);
  }

  private start(key: string, lane: Lane, run: Run): Promise<void> {
    // Started at once, so the run reads the state of the moment it was asked for.
    let done: Promise<void>;
    try {
      done = run();
    } catch (failure) {
      done = Promise.reject(failure);
    }
    const next = () => this.afterRun(key, lane);
    done.then(next, next);
    return done;
  }

  private afterRun(key: string, lane: Lane): void {
    const queued = lane.pending;
    if (!queued) {
      this.lanes.delete(key);
      return;
    }
    lane.pending = null;
    this.start(key, lane, queued.run).then(queued.resolve, queued.reject);
  }
}
