import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DiffHunk } from "../api/wire";
import { HUNK_SETTLE_MS, HunkStrip } from "./HunkStrip";
import { chipWidthGuess, firstChipCount } from "./hunkStripWindow";

const hunks: DiffHunk[] = Array.from({ length: 200 }, (_, i) => ({
  id: `h${i + 1}`,
  hunk_hash: `hash${i + 1}`,
  header: "@@ -1 +1 @@",
  old_start: 50 * i + 1,
  old_lines: 1,
  new_start: 50 * i + 1,
  new_lines: 1,
  additions: 1,
  deletions: 1,
  lines: [],
  patch_text: "",
  reviewed: false,
}));
const none = () => {};
const chips = (container: HTMLElement) => container.querySelectorAll("[data-hunk-chip]");

describe("a hunk strip of many hunks", () => {
  it("draws its first chips, then the others as it is scrolled to them", () => {
    const { container } = render(
      <HunkStrip
        hunks={hunks}
        chosenHunkId={null}
        actionsAllowed
        onReveal={none}
        onToggleReviewed={none}
        onAddNote={none}
        onAction={none}
        onRedrawnUnderClick={none}
      />,
    );
    expect(chips(container)).toHaveLength(firstChipCount);
    const strip = screen.getByTestId("hunk-strip");
    // The layout a browser would give: the drawn chips and a placeholder for the rest.
    const width = (shown: number) => shown * 150 + (hunks.length - shown) * chipWidthGuess;
    Object.defineProperty(strip, "clientWidth", { value: 1000 });
    Object.defineProperty(strip, "scrollWidth", { get: () => width(chips(container).length) });

    strip.scrollLeft = 500;
    fireEvent.scroll(strip);
    expect(chips(container)).toHaveLength(firstChipCount);

    strip.scrollLeft = 2500;
    fireEvent.scroll(strip);
    const more = chips(container).length;
    expect(more).toBeGreaterThan(firstChipCount);
    expect(more).toBeLessThan(hunks.length);

    strip.scrollLeft = width(more);
    fireEvent.scroll(strip);
    expect(chips(container)).toHaveLength(hunks.length);
    expect(container.querySelector('[data-hunk-chip="200"]')?.textContent).toContain("Hunk 200");
    expect(container.querySelector(".review-hunk-rest")).toBeNull();
  });
});

describe("a hunk strip drawn anew", () => {
  it("refuses a click on an action as the chips change place, and takes it once they stayed", () => {
    vi.useFakeTimers();
    try {
      const acted: string[] = [];
      const refused: string[] = [];
      const strip = (shown: DiffHunk[]) => (
        <HunkStrip
          hunks={shown}
          chosenHunkId={null}
          actionsAllowed
          onReveal={none}
          onToggleReviewed={(h) => acted.push(`reviewed ${h.id}`)}
          onAddNote={none}
          onAction={(h, action) => acted.push(`${action} ${h.id}`)}
          onRedrawnUnderClick={(h, what) => refused.push(`${what} ${h.id}`)}
        />
      );
      const stage = (chip: number) =>
        fireEvent.click(document.querySelector(`[data-hunk-chip="${chip}"] [aria-label="Stage Hunk"]`) as HTMLElement);
      const view = render(strip(hunks.slice(0, 4)));
      // Just drawn: the click was aimed at what was there before (another file).
      stage(3);
      expect(
        document.querySelector('[data-hunk-chip="3"] [aria-label="Stage Hunk"]')?.getAttribute("aria-disabled"),
      ).toBe("true");
      act(() => vi.advanceTimersByTime(HUNK_SETTLE_MS));
      expect(
        document.querySelector('[data-hunk-chip="3"] [aria-label="Stage Hunk"]')?.hasAttribute("aria-disabled"),
      ).toBe(false);
      stage(3);
      // Flags changed, places kept: the chips stay as they were, and clicks count.
      view.rerender(strip(hunks.slice(0, 4).map((h) => ({ ...h, reviewed: true }))));
      stage(2);
      // The second hunk gone: the third chip is now the fourth hunk.
      view.rerender(strip([hunks[0], hunks[2], hunks[3]]));
      stage(3);
      fireEvent.click(document.querySelector('[data-hunk-chip="2"] [aria-label="Mark Hunk Reviewed"]') as HTMLElement);
      act(() => vi.advanceTimersByTime(HUNK_SETTLE_MS));
      stage(3);
      expect(acted).toEqual(["Stage h3", "Stage h2", "Stage h4"]);
      expect(refused).toEqual(["Stage Hunk h3", "Stage Hunk h4", "Mark Hunk Reviewed h3"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
