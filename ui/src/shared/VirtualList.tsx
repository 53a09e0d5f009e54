import { Fragment, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useViewportHeight } from "./useViewportHeight";
import { offsetRowWindow, rowOffsets, scrollToRevealOffsetRow } from "./virtualRows";

const OVERSCAN_ROWS = 12;
// Before the first measure (and where nothing is laid out): a tall window's worth of rows.
const INITIAL_VIEWPORT_HEIGHT = 800;

interface Props<T> {
  items: readonly T[];
  heightOf(item: T): number;
  keyOf(item: T): string;
  /** Draws one row; `style` places it and must be its root element's. */
  renderItem(item: T, index: number, style: CSSProperties): ReactNode;
  className: string;
  testId?: string;
  /** A row to bring into view whenever it changes (the selected one). */
  revealIndex?: number | null;
}

/**
 * A scrolled list that builds only the rows in view and a few either side, so that a list of
 * thousands costs a click or a scroll no more than one of fifty.
 */
export function VirtualList<T>({
  items,
  heightOf,
  keyOf,
  renderItem,
  className,
  testId,
  revealIndex = null,
}: Props<T>) {
  const container = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const viewportHeight = useViewportHeight(container, INITIAL_VIEWPORT_HEIGHT);
  const offsets = useMemo(() => rowOffsets(items.map(heightOf)), [items, heightOf]);

  // Only when the row to reveal changes: a reload that keeps the selection leaves the scroll be.
  const revealed = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = container.current;
    if (!el || revealIndex === revealed.current) return;
    revealed.current = revealIndex;
    if (revealIndex === null || revealIndex < 0 || revealIndex >= items.length) return;
    const next = scrollToRevealOffsetRow(offsets, el.scrollTop, el.clientHeight || viewportHeight, revealIndex);
    if (next !== null) {
      el.scrollTop = next;
      setScrollTop(next);
    }
  }, [revealIndex, offsets, items.length, viewportHeight]);

  const { start, end } = offsetRowWindow(offsets, scrollTop, viewportHeight, OVERSCAN_ROWS);
  const shown: ReactNode[] = [];
  for (let i = start; i < end; i++) {
    const item = items[i];
    shown.push(
      <Fragment key={keyOf(item)}>
        {renderItem(item, i, {
          position: "absolute",
          left: 0,
          right: 0,
          top: offsets[i],
          height: offsets[i + 1] - offsets[i],
        })}
      </Fragment>,
    );
  }
  return (
    <div
      ref={container}
      className={className}
      data-testid={testId}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ position: "relative", height: offsets[offsets.length - 1] }}>{shown}</div>
    </div>
  );
}
