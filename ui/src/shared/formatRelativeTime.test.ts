import { describe, expect, it } from "vitest";
import { formatRelativeTime } from "./formatRelativeTime";

const now = Date.UTC(2026, 5, 15, 12, 0, 0);
const sec = 1000;
const min = 60 * sec;
const hour = 60 * min;
const day = 24 * hour;

describe("formatRelativeTime", () => {
  it.each([
    [-5 * sec, "0s ago"],
    [0, "0s ago"],
    [59 * sec, "59s ago"],
    [60 * sec, "1m ago"],
    [59 * min + 59 * sec, "59m ago"],
    [23 * hour + 59 * min, "23h ago"],
    [24 * hour, "1d ago"],
    [29 * day, "29d ago"],
  ])("an age of %i ms reads %s", (age, text) => {
    expect(formatRelativeTime(now - age, now)).toBe(text);
  });

  it("gives the date from 30 days on", () => {
    const t = now - 30 * day;
    expect(formatRelativeTime(t, now)).toBe(new Date(t).toLocaleDateString());
  });
});
