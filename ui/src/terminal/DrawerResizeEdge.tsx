import { useRef, type PointerEvent as ReactPointerEvent } from "react";
import { useTerminalStore } from "./terminalStore";

// The docked drawer's inner edge: dragging it sets the drawer's height (bottom) or width (right).
export function ResizeEdge({ right, regionRef }: { right: boolean; regionRef: React.RefObject<HTMLElement | null> }) {
  const drag = useRef<{ x: number; y: number; width: number; height: number } | null>(null);
  const onPointerDown = (event: ReactPointerEvent) => {
    const state = useTerminalStore.getState();
    const rect = regionRef.current?.getBoundingClientRect();
    drag.current = {
      x: event.clientX,
      y: event.clientY,
      width: rect && rect.width > 0 ? rect.width : state.drawerWidth,
      height: rect && rect.height > 0 ? rect.height : state.drawerHeight,
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const start = drag.current;
    if (!start) return;
    const state = useTerminalStore.getState();
    if (right) state.setDrawerWidth(start.width + (start.x - event.clientX));
    else state.setDrawerHeight(start.height + (start.y - event.clientY));
  };
  const end = () => {
    drag.current = null;
  };
  return (
    <div
      role="separator"
      aria-orientation={right ? "vertical" : "horizontal"}
      aria-label="Resize terminal drawer"
      className={`terminal-resize-edge ${right ? "vertical" : "horizontal"}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}
