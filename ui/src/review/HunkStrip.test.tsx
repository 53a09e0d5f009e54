import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { DiffHunk } from "../api/wire";
import { HunkStrip } from "./HunkStrip";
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
