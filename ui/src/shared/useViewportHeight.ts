import { useLayoutEffect, useState, type RefObject } from "react";

/**
 * The laid-out height of a scrolled element, measured again whenever it is resized; `initial`
 * until the first measure (and where nothing is laid out). `remount` names what makes the element
 * a new one, so that the observer follows it.
 */
export function useViewportHeight(element: RefObject<HTMLElement | null>, initial: number, remount?: unknown): number {
  const [height, setHeight] = useState(initial);
  useLayoutEffect(() => {
    const el = element.current;
    if (!el) return;
    const measure = () => {
      if (el.clientHeight > 0) setHeight(el.clientHeight);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [element, remount]);
  return height;
}
