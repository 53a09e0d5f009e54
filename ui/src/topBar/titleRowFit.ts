// The title row fits its window at any width: as the room between its insets shrinks, its
// parts hide or shorten one step at a time, in this order, until the row fits (topBar.css
// gives each step). The steps taken are the row's `data-fit` words.
import { useEffect, useLayoutEffect, type RefObject } from "react";

export const TITLE_ROW_STEPS = [
  "keycaps",
  "pill-labels",
  "find",
  "short-name",
  "quick-open-label",
  "mode-labels",
  "branch",
  "status-word",
  "squeeze",
] as const;

function applySteps(row: HTMLElement, count: number): void {
  row.dataset.fit = TITLE_ROW_STEPS.slice(0, count).join(" ");
}

// Whether a part of the row, or a part's own content, reaches past the room it has.
function overflows(row: HTMLElement): boolean {
  const end = row.getBoundingClientRect().right - parseFloat(getComputedStyle(row).paddingRight || "0");
  for (const part of Array.from(row.children)) {
    const box = part.getBoundingClientRect();
    if (box.right > end + 0.5) return true;
    for (const child of Array.from(part.children))
      if (getComputedStyle(child).position !== "absolute" && child.getBoundingClientRect().right > box.right + 0.5)
        return true;
  }
  return false;
}

function fit(row: HTMLElement | null): void {
  if (!row) return;
  for (let count = 0; count < TITLE_ROW_STEPS.length; count++) {
    applySteps(row, count);
    if (!overflows(row)) return;
  }
  applySteps(row, TITLE_ROW_STEPS.length);
}

/** Keeps `row` fitted after every render and whenever it or one of its parts changes size. */
export function useTitleRowFit(row: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => fit(row.current));
  useEffect(() => {
    const element = row.current;
    if (!element) return;
    const observer = new ResizeObserver(() => fit(element));
    observer.observe(element);
    for (const part of Array.from(element.children)) observer.observe(part);
    void document.fonts?.ready.then(() => fit(element));
    return () => observer.disconnect();
  }, [row]);
}
