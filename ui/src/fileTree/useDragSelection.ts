import { useCallback, useEffect, useRef } from "react";
import type { PointerEvent as ReactPointerEvent, RefObject } from "react";
import { autoScrollStep, movedBeyondThreshold, rowAtOffset, TREE_ROW_HEIGHT } from "./dragGeometry";
import { dragSelection, type TreeSelection } from "./treeSelection";

interface DragState {
  startX: number;
  startY: number;
  moved: boolean;
  anchorRow: number | null;
  additive: boolean;
  base: readonly string[];
  pointerY: number;
  frame: number | null;
  stop(): void;
}

export interface DragSelectionDeps {
  /** The scrolling list, auto-scrolled while the pointer is held near its edges. */
  containerRef: RefObject<HTMLDivElement | null>;
  /** The element as tall as all rows; the row under the pointer is read from its top. */
  sizerRef: RefObject<HTMLDivElement | null>;
  /** The visible paths of the latest render (window listeners outlive a render). */
  visiblePaths: RefObject<readonly string[]>;
  select(selection: TreeSelection, cursor: string): void;
  /** Called once a press has moved far enough to be a drag. */
  onDragStarted(): void;
}

export interface DragSelectionControl {
  /**
   * Starts following a press. `anchorRow` is the row the range starts at, or null for a press
   * on the empty space below the rows; an additive drag keeps `base` selected beside it.
   */
  startDrag(e: ReactPointerEvent, anchorRow: number | null, additive: boolean, base: readonly string[]): void;
  endDrag(): void;
  isDragging(): boolean;
  /** Set by a row's press; the click that follows the release is then not taken again. */
  clickGuard: RefObject<boolean>;
}

// Selecting a range of rows by pressing and moving the pointer, scrolling the list while
// the pointer stays near its top or bottom edge.
export function useDragSelection(deps: DragSelectionDeps): DragSelectionControl {
  const drag = useRef<DragState | null>(null);
  const clickGuard = useRef(false);
  const latest = useRef(deps);
  latest.current = deps;

  const endDrag = useCallback(() => {
    drag.current?.stop();
    drag.current = null;
  }, []);

  const applyDragAt = useCallback((pointerY: number) => {
    const d = drag.current;
    const { sizerRef, visiblePaths, select } = latest.current;
    const sizer = sizerRef.current;
    const paths = visiblePaths.current;
    if (!d || !sizer || paths.length === 0) return;
    const rect = sizer.getBoundingClientRect();
    let row: number;
    const offset = pointerY - rect.top;
    if (rect.height > 0) {
      if (d.anchorRow === null) {
        if (offset >= paths.length * TREE_ROW_HEIGHT) return;
        d.anchorRow = paths.length - 1;
      }
      row = rowAtOffset(offset, paths.length);
    } else {
      // Without layout (no sizes), fall back to the row element under the pointer.
      const hit = document.elementFromPoint(d.startX, pointerY)?.closest("[data-row-index]");
      if (!hit) return;
      row = Number(hit.getAttribute("data-row-index"));
      if (d.anchorRow === null) d.anchorRow = paths.length - 1;
    }
    select(dragSelection(paths, d.anchorRow, row, d.additive ? d.base : []), paths[row]);
  }, []);

  const startDrag = useCallback(
    (e: ReactPointerEvent, anchorRow: number | null, additive: boolean, base: readonly string[]) => {
      endDrag();
      const onMove = (ev: PointerEvent) => {
        const d = drag.current;
        if (!d) return;
        if (!d.moved) {
          if (!movedBeyondThreshold(ev.clientX - d.startX, ev.clientY - d.startY)) return;
          d.moved = true;
          latest.current.onDragStarted();
        }
        d.pointerY = ev.clientY;
        applyDragAt(ev.clientY);
        const scroller = latest.current.containerRef.current;
        if (!scroller || d.frame !== null) return;
        const bounds = scroller.getBoundingClientRect();
        if (autoScrollStep(ev.clientY, bounds.top, bounds.bottom) === 0) return;
        const tick = () => {
          const cur = drag.current;
          if (!cur) return;
          const box = scroller.getBoundingClientRect();
          const step = autoScrollStep(cur.pointerY, box.top, box.bottom);
          if (step === 0) {
            cur.frame = null;
            return;
          }
          scroller.scrollTop += step;
          applyDragAt(cur.pointerY);
          cur.frame = requestAnimationFrame(tick);
        };
        d.frame = requestAnimationFrame(tick);
      };
      const onUp = () => {
        endDrag();
        // The click that follows this release still sees the guard.
        setTimeout(() => {
          clickGuard.current = false;
        }, 0);
      };
      const stop = () => {
        if (drag.current?.frame != null) cancelAnimationFrame(drag.current.frame);
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
        window.removeEventListener("pointercancel", onUp);
      };
      drag.current = {
        startX: e.clientX,
        startY: e.clientY,
        moved: false,
        anchorRow,
        additive,
        base,
        pointerY: e.clientY,
        frame: null,
        stop,
      };
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onUp);
    },
    [applyDragAt, endDrag],
  );

  useEffect(() => endDrag, [endDrag]);

  const isDragging = useCallback(() => drag.current !== null, []);
  return { startDrag, endDrag, isDragging, clickGuard };
}
