import { afterEach, describe, expect, it, vi } from "vitest";
import { loadOnce, preloadWhenIdle, resetPreloadForTests } from "./preloadEditors";

afterEach(resetPreloadForTests);

/** An idle scheduler the test runs by hand, one idle period at a time. */
function manualIdle() {
  const queued: (() => void)[] = [];
  const idle = (run: () => void) => void queued.push(run);
  const runNext = async () => {
    queued.shift()?.();
    await new Promise((resolve) => setTimeout(resolve, 0)); // lets the load's promise settle
  };
  return { idle, queued, runNext };
}

describe("preloadWhenIdle", () => {
  it("loads nothing before the page has settled and is idle, then one chunk per idle period, once", async () => {
    const { idle, queued, runNext } = manualIdle();
    const settling: (() => void)[] = [];
    const settle = (run: () => void) => void settling.push(run);
    const first = vi.fn(() => Promise.resolve());
    const second = vi.fn(() => Promise.resolve());
    preloadWhenIdle([first, second], idle, settle);
    preloadWhenIdle([first, second], idle, settle);
    // Not even an idle period is asked for while the tree's first frames are drawn.
    expect(queued).toHaveLength(0);
    expect(settling).toHaveLength(1);
    settling.shift()!();
    expect(first).not.toHaveBeenCalled();
    expect(queued).toHaveLength(1);

    await runNext();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    await runNext();
    expect(second).toHaveBeenCalledTimes(1);
    expect(queued).toHaveLength(0);
  });

  it("stops quietly when a chunk fails to load", async () => {
    const { idle, queued, runNext } = manualIdle();
    const second = vi.fn(() => Promise.resolve());
    preloadWhenIdle([() => Promise.reject(new Error("offline")), second], idle, (run) => run());
    await runNext();
    expect(queued).toHaveLength(0);
    expect(second).not.toHaveBeenCalled();
  });
});

describe("loadOnce", () => {
  it("shares one load between the preload and the view", async () => {
    const load = vi.fn(() => Promise.resolve("chunk"));
    const a = loadOnce("editor", load);
    const b = loadOnce("editor", load);
    expect(a).toBe(b);
    await expect(b).resolves.toBe("chunk");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("tries again after a failed load", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce("chunk");
    await expect(loadOnce("editor", load)).rejects.toThrow("offline");
    await expect(loadOnce("editor", load)).resolves.toBe("chunk");
    expect(load).toHaveBeenCalledTimes(2);
  });
});
