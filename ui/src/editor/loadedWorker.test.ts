import { afterEach, describe, expect, it, vi } from "vitest";
import { loadedWorker } from "./loadedWorker";
import { WORKER_LOADED } from "./workers/workerLoaded";

/** A helper thread the test loads by hand: its script arrives, cannot be fetched, or throws. */
class FakeWorker extends EventTarget {
  terminated = false;
  terminate() {
    this.terminated = true;
  }
  loads() {
    this.dispatchEvent(new MessageEvent("message", { data: WORKER_LOADED }));
  }
  cannotBeFetched() {
    this.dispatchEvent(new Event("error"));
  }
  throwsAsItRuns(message: string) {
    this.dispatchEvent(new ErrorEvent("error", { message }));
  }
}

function workers() {
  const made: FakeWorker[] = [];
  const create = () => {
    const worker = new FakeWorker();
    made.push(worker);
    return worker as unknown as Worker;
  };
  return { made, create };
}

const delays = { firstMs: 100, longestMs: 300 };

afterEach(() => {
  vi.useRealTimers();
});

describe("loadedWorker", () => {
  it("hands over a helper once its script has loaded, not before", async () => {
    const { made, create } = workers();
    let handed: Worker | null = null;
    void loadedWorker(create, delays).then((w) => (handed = w));
    made[0].dispatchEvent(new MessageEvent("message", { data: "something else" }));
    await Promise.resolve();
    expect(handed).toBeNull();
    made[0].loads();
    await Promise.resolve();
    expect(handed).toBe(made[0]);
    expect(made).toHaveLength(1);
  });

  it("fetches a script that could not be fetched again, at growing intervals, and hands over the one that loads", async () => {
    vi.useFakeTimers();
    const { made, create } = workers();
    const handed = loadedWorker(create, delays);
    made[0].cannotBeFetched();
    expect(made[0].terminated).toBe(true);
    vi.advanceTimersByTime(99);
    expect(made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(made).toHaveLength(2);
    made[1].cannotBeFetched();
    vi.advanceTimersByTime(199);
    expect(made).toHaveLength(2);
    vi.advanceTimersByTime(1);
    made[2].cannotBeFetched();
    // The interval grows no further than the longest.
    vi.advanceTimersByTime(300);
    expect(made).toHaveLength(4);
    made[3].loads();
    await expect(handed).resolves.toBe(made[3]);
    expect(made[3].terminated).toBe(false);
    // Errors of a loaded helper are the editor's to handle: this one listens no more.
    made[3].cannotBeFetched();
    vi.advanceTimersByTime(1000);
    expect(made).toHaveLength(4);
  });

  it("fails the request for a script that throws as it runs, and does not fetch it again", async () => {
    vi.useFakeTimers();
    const { made, create } = workers();
    const handed = loadedWorker(create, delays);
    made[0].throwsAsItRuns("boom");
    await expect(handed).rejects.toThrow("A helper of the code editor failed as it loaded: boom");
    expect(made[0].terminated).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(made).toHaveLength(1);
  });
});
