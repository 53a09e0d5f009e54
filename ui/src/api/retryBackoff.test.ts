import { describe, expect, it } from "vitest";
import { backoffDelayMs, type Backoff } from "./retryBackoff";

const backoff: Backoff = { firstMs: 100, maxMs: 1000, jitterMs: 50 };

describe("backoffDelayMs", () => {
  it.each([
    [0, 0, 100],
    [1, 0, 200],
    [3, 0.999, 849],
    [4, 0, 1000],
    [40, 0.5, 1025],
  ])("attempt %i with a draw of %f waits %i ms", (attempt, draw, ms) => {
    expect(backoffDelayMs(backoff, attempt, () => draw)).toBe(ms);
  });
});
