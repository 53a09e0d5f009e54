import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits for a state of the page have a deadline, generous enough for a busy machine.
configure({ asyncUtilTimeout: 20_000 });

// jsdom has no layout, so no ResizeObserver: views that measure themselves get a silent one.
globalThis.ResizeObserver ??= class {
  observe() {}
  disconnect() {}
  unobserve() {}
} as unknown as typeof ResizeObserver;

afterEach(() => {
  cleanup();
  // A press: keys typed after a target failed to open are the page's again for the next test.
  window.dispatchEvent(new Event("pointerdown"));
  window.localStorage.clear();
});
