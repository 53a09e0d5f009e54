import { describe, expect, it } from "vitest";
import { LOAD_RETRY_FIRST_MS, LOAD_RETRY_LAST_MS, LoadRetry } from "./loadRetry";

/** A retry whose timers run when the test says, recording their waits. */
function harness() {
  const timers: Array<{ run: () => void; ms: number }> = [];
  const state = { failing: true, retries: 0, shown: "a" };
  const retry = new LoadRetry({
    setTimer: (run, ms) => void timers.push({ run, ms }),
    retry: async (id) => {
      if (id === state.shown) state.retries += 1;
    },
    failing: (id) => id === state.shown && state.failing,
  });
  const fire = async () => {
    timers.shift()!.run();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { timers, state, retry, fire };
}

describe("reading a failed load again", () => {
  it("waits twice as long after each failure in a row, up to its limit, and from the start once a load succeeded", async () => {
    const { timers, state, retry, fire } = harness();
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      retry.failed("a");
      retry.failed("a"); // one retry planned at a time
      expect(timers).toHaveLength(1);
      waits.push(timers[0].ms);
      await fire();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, LOAD_RETRY_LAST_MS, LOAD_RETRY_LAST_MS]);
    expect(state.retries).toBe(7);

    state.failing = false;
    retry.failed("a");
    await fire();
    expect(state.retries).toBe(7); // nothing failing when it came: no reading
    state.failing = true;
    retry.failed("a");
    expect(timers[0].ms).toBe(LOAD_RETRY_FIRST_MS);
  });

  it("reads nothing of a workspace no longer shown, and starts afresh for the one shown", async () => {
    const { timers, state, retry, fire } = harness();
    retry.failed("a");
    await fire();
    retry.failed("a");
    state.shown = "b";
    retry.failed("b");
    expect(timers.map((t) => t.ms)).toEqual([2000, LOAD_RETRY_FIRST_MS]);
    await fire();
    await fire();
    expect(state.retries).toBe(1 + 1);
  });
});
