import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits for a state of the page have a deadline, generous enough for a busy machine.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
