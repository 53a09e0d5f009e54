import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { saveAllForClose } from "./useCloseQuestion";

describe("saveAllForClose", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("answers what the save answered, or that the daemon did not answer once the limit passed", async () => {
    await expect(saveAllForClose(() => Promise.resolve(null), 1000)).resolves.toBeNull();
    await expect(saveAllForClose(() => Promise.resolve("a.txt: refused"), 1000)).resolves.toBe("a.txt: refused");
    await expect(saveAllForClose(() => Promise.reject(new Error("boom")), 1000)).resolves.toBe("Error: boom");

    const never = saveAllForClose(() => new Promise<string | null>(() => {}), 15_000);
    await vi.advanceTimersByTimeAsync(14_999);
    let settled = false;
    void never.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(never).resolves.toBe(
      "The daemon did not answer within 15 s, so not every file was saved; their edits are still in the window.",
    );
  });
});
