const MARGIN = 8;

// Keeps a menu of the given size at least 8 px inside the window.
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  const w = width || 220;
  const h = height || 280;
  return {
    left: Math.max(MARGIN, Math.min(x, windowWidth - w - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, windowHeight - h - MARGIN)),
  };
}
