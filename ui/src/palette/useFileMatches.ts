// Quick open's file rows: each keystroke that extends the query scores only the paths the
// previous one matched (kept per list, and let go of with it).
import { useMemo } from "react";
import { fuzzyFilterNarrowed, type FuzzyMatch, type FuzzyNarrowing } from "./fuzzyMatch";

const NONE: FuzzyMatch[] = [];
const lastMatched = new WeakMap<readonly string[], FuzzyNarrowing>();

export function useFileMatches(enabled: boolean, query: string, paths: readonly string[], limit: number): FuzzyMatch[] {
  return useMemo(() => {
    if (!enabled) return NONE;
    const result = fuzzyFilterNarrowed(query, paths, limit, lastMatched.get(paths) ?? null);
    if (result.narrowing) lastMatched.set(paths, result.narrowing);
    else lastMatched.delete(paths);
    return result.matches;
  }, [enabled, query, paths, limit]);
}
