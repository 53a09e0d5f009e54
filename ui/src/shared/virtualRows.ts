export interface RowWindow {
  /** First row to build (inclusive). */
  start: number;
  /** Row after the last to build (exclusive). */
  end: number;
}

// Rows of a fixed-height list that lie in view, widened by `overscan` rows each side.
export function virtualRowWindow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  rowCount: number,
  overscan: number,
): RowWindow {
  if (rowCount <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewportHeight)) / rowHeight);
  return {
    start: Math.max(0, Math.min(rowCount, first - overscan)),
    end: Math.max(0, Math.min(rowCount, last + overscan)),
  };
}

// The scroll offset that brings a row fully into view, or null when it already is.
export function scrollToRevealRow(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  index: number,
): number | null {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewportHeight) return top + rowHeight - viewportHeight;
  return null;
}
