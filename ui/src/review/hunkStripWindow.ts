// A file of hundreds of hunks would have the page build, style and lay out hundreds of chips
// before its diff shows, though a strip holds a dozen at a time: the strip draws its first chips
// and more as it is scrolled towards their end, keeping those it drew.

/** Chips drawn at once: more than the widest strip holds (a focused chip scrolls it on). */
export const firstChipCount = 20;
/** A chip's width with the gap after it, as a guess for those not drawn yet. */
export const chipWidthGuess = 190;

export interface StripScroll {
  /** Chips drawn now. */
  shown: number;
  total: number;
  scrollLeft: number;
  /** The strip's visible width. */
  viewWidth: number;
  /** Where the drawn chips end. */
  drawnWidth: number;
}

/** How many chips to draw so that one more strip's width past what is in view is drawn. */
export function chipsToShow({ shown, total, scrollLeft, viewWidth, drawnWidth }: StripScroll): number {
  const missing = scrollLeft + 2 * viewWidth - drawnWidth;
  if (missing <= 0) return Math.min(shown, total);
  return Math.min(total, shown + Math.ceil(missing / chipWidthGuess));
}
