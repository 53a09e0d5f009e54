import { describe, expect, it, vi } from "vitest";
import { quietly } from "./quietly";

describe("quietly", () => {
  it.each([
    ["a rejected promise", () => Promise.reject(new Error("no"))],
    ["a rejecting thenable", () => ({ then: (_ok: unknown, fail: (e: unknown) => void) => fail(new Error("no")) })],
    ["a plain value", () => undefined],
  ])("takes %s without an unhandled rejection", async (_what, make) => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      quietly(make());
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
