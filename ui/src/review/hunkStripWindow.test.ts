import { describe, expect, it } from "vitest";
import { chipsToShow, chipWidthGuess } from "./hunkStripWindow";

describe("the chips a hunk strip draws", () => {
  const at = { shown: 20, total: 200, viewWidth: 1000, drawnWidth: 3000 };
  it.each<[string, Parameters<typeof chipsToShow>[0], number]>([
    ["at the start, what is drawn covers two widths", { ...at, scrollLeft: 0 }, 20],
    ["scrolled short of that, nothing more", { ...at, scrollLeft: 1000 }, 20],
    ["scrolled past it, enough for one width ahead", { ...at, scrollLeft: 1500 }, 20 + Math.ceil(500 / chipWidthGuess)],
    ["dragged to the far end, up to every chip", { ...at, scrollLeft: 200 * chipWidthGuess }, 200],
    ["fewer hunks than the first draw", { ...at, shown: 20, total: 3, scrollLeft: 0 }, 3],
    ["a strip not laid out yet", { shown: 20, total: 200, scrollLeft: 0, viewWidth: 0, drawnWidth: 0 }, 20],
  ])("%s", (_name, scroll, count) => {
    expect(chipsToShow(scroll)).toBe(count);
  });
});
