import { afterEach, describe, expect, it } from "vitest";
import { followScreenReader, useScreenReaderMode, type ScreenReaderBridge } from "./screenReaderMode";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A desktop whose answer to the first question comes when the test gives it. */
function fakeDesktop() {
  const answer = deferred<boolean>();
  const listeners = new Set<(enabled: boolean) => void>();
  const bridge: ScreenReaderBridge = {
    getScreenReaderEnabled: () => answer.promise,
    onScreenReaderChanged: (callback) => {
      listeners.add(callback);
      return () => listeners.delete(callback);
    },
  };
  return { bridge, answer, change: (enabled: boolean) => listeners.forEach((l) => l(enabled)), listeners };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => useScreenReaderMode.setState({ enabled: false }));

describe("screen reader mode", () => {
  it("follows the desktop's answer and its changes", async () => {
    const cases: Array<{ name: string; steps: (d: ReturnType<typeof fakeDesktop>) => void; enabled: boolean }> = [
      { name: "answered on", steps: (d) => d.answer.resolve(true), enabled: true },
      { name: "answered off", steps: (d) => d.answer.resolve(false), enabled: false },
      { name: "unknown stays off", steps: (d) => d.answer.reject("no bus"), enabled: false },
      { name: "turned on later", steps: (d) => (d.answer.resolve(false), d.change(true)), enabled: true },
      // The change is newer than the answer that arrives after it.
      {
        name: "a change before the answer wins",
        steps: (d) => (d.change(true), d.answer.resolve(false)),
        enabled: true,
      },
    ];
    for (const c of cases) {
      useScreenReaderMode.setState({ enabled: false });
      const desktop = fakeDesktop();
      const stop = followScreenReader(desktop.bridge);
      c.steps(desktop);
      await settle();
      expect(useScreenReaderMode.getState().enabled, c.name).toBe(c.enabled);
      stop();
    }
  });

  it("stays off in a plain browser and stops following when asked", async () => {
    followScreenReader({})();
    await settle();
    expect(useScreenReaderMode.getState().enabled).toBe(false);

    const desktop = fakeDesktop();
    const stop = followScreenReader(desktop.bridge);
    stop();
    expect(desktop.listeners.size).toBe(0);
    desktop.answer.resolve(true);
    await settle();
    expect(useScreenReaderMode.getState().enabled).toBe(false);
  });
});
