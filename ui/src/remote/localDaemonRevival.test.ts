import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocalDaemonRevival, type RevivalDeps } from "./localDaemonRevival";

const named = { baseUrl: "http://127.0.0.1:7420", wsUrl: "ws://127.0.0.1:7420/api/v1/ws?token=t", token: "t" };

// The desktop's answers to the checks, in order; a string is its refusal.
function revivalWith(answers: Array<"ok" | string>, local = true) {
  const reports: Array<string | null> = [];
  const deps: RevivalDeps = {
    ensureDaemon: vi.fn(() => {
      const answer = answers.shift() ?? "ok";
      return answer === "ok" ? Promise.resolve(named) : Promise.reject(answer);
    }),
    reconnect: vi.fn(),
    isLocal: () => local,
    report: (failure) => reports.push(failure),
  };
  return { revival: new LocalDaemonRevival(deps), deps, reports };
}

describe("LocalDaemonRevival", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks for the daemon as soon as the socket drops and reconnects at once when it runs", async () => {
    const { revival, deps, reports } = revivalWith(["ok"]);
    revival.onStatus("connected");
    revival.onStatus("reconnecting");
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(1);
    // To the daemon the desktop named.
    expect(deps.reconnect).toHaveBeenCalledWith(named);
    // The socket's own reports while it opens again start nothing more.
    revival.onStatus("reconnecting");
    revival.onStatus("connected");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(1);
    expect(reports).toEqual([null, null]);
  });

  it("says why the daemon cannot run and checks again until it can", async () => {
    const refusal = "lurvik-daemon ended soon after it was started; Lurvik starts it again in 2 s.";
    const { revival, deps, reports } = revivalWith(["timed out waiting for lurvik-daemon on port 7420", refusal]);
    revival.onStatus("reconnecting");
    await vi.advanceTimersByTimeAsync(0);
    expect(reports).toEqual(["timed out waiting for lurvik-daemon on port 7420"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(2);
    expect(reports.at(-1)).toBe(refusal);
    expect(deps.reconnect).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(3);
    expect(reports.at(-1)).toBeNull();
    expect(deps.reconnect).toHaveBeenCalledTimes(1);
    // Still not back (the daemon ended again): the next check comes after 2 s.
    await vi.advanceTimersByTimeAsync(1999);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(4);
    revival.onStatus("connected");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(4);
  });

  it("checks at once on Retry, and stops with the failure cleared when the page leaves the connection", async () => {
    const { revival, deps, reports } = revivalWith(["refused", "refused again"]);
    revival.onStatus("reconnecting");
    await vi.advanceTimersByTimeAsync(0);
    revival.retryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(2);
    // The automatic check may be held back by the desktop; the user's asks it to start at once.
    expect(vi.mocked(deps.ensureDaemon).mock.calls).toEqual([[false], [true]]);
    expect(reports).toEqual(["refused", "refused again"]);
    revival.onStatus("disconnected");
    expect(reports.at(-1)).toBeNull();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(deps.ensureDaemon).toHaveBeenCalledTimes(2);
  });

  it("runs a Retry pressed while a check is under way as soon as that check ends", async () => {
    let answer: (value: unknown) => void = () => {};
    const calls: boolean[] = [];
    const revival = new LocalDaemonRevival({
      ensureDaemon: (retryNow) => {
        calls.push(retryNow);
        return calls.length === 1 ? new Promise((_, reject) => (answer = reject)) : Promise.resolve(named);
      },
      reconnect: () => {},
      isLocal: () => true,
      report: () => {},
    });
    revival.onStatus("reconnecting");
    revival.retryNow();
    answer("lurvik-daemon ended soon after it was started; Lurvik waits 8 s before it starts it again.");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([false, true]);
  });

  it("leaves a remote daemon alone", async () => {
    const { revival, deps } = revivalWith([], false);
    revival.onStatus("reconnecting");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.ensureDaemon).not.toHaveBeenCalled();
  });
});
