import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_FEEDBACK_MS = 1800;

/**
 * Copies text to the clipboard and reports, under a key, what was just copied for 1,800 ms;
 * a newer copy restarts the period. A refused clipboard changes nothing.
 */
export function useCopiedFlag<K extends string>() {
  const [copied, setCopied] = useState<K | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = useCallback(async (key: K, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    setCopied(key);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(null);
    }, COPIED_FEEDBACK_MS);
  }, []);

  return { copied, copy };
}
