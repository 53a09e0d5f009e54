export const TREE_ROW_HEIGHT = 25;
export const DRAG_THRESHOLD_PX = 4;
export const AUTOSCROLL_ZONE_PX = 24;

export function movedBeyondThreshold(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > DRAG_THRESHOLD_PX;
}

// The row under the pointer's offset from the sizer's top, clamped to the rows.
export function rowAtOffset(offsetY: number, rowCount: number): number {
  return Math.max(0, Math.min(rowCount - 1, Math.floor(offsetY / TREE_ROW_HEIGHT)));
}

// Pixels to scroll this frame (negative: up) for a pointer near the container's edges.
export function autoScrollStep(pointerY: number, top: number, bottom: number): number {
  const step = (d: number) => Math.max(4, Math.round((d / AUTOSCROLL_ZONE_PX) * 14));
  if (pointerY < top + AUTOSCROLL_ZONE_PX) return -step(top + AUTOSCROLL_ZONE_PX - pointerY);
  if (pointerY > bottom - AUTOSCROLL_ZONE_PX) return step(pointerY - (bottom - AUTOSCROLL_ZONE_PX));
  return 0;
}
