// The palette's content search: 180 ms after the last change, one request; a reply that
// arrives after a later change, or after the palette closed, is dropped.
import { useEffect, useRef, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import { errorMessage } from "../shared/errorMessage";
import type { SearchResp } from "../api/wire";
import { SEARCH_DELAY_MS, SEARCH_MAX_RESULTS } from "./paletteModel";

export interface SearchInput {
  /** Search mode with an active workspace. */
  active: boolean;
  workspaceId: string | null;
  query: string;
  matchCase: boolean;
  regex: boolean;
  includeHidden: boolean;
}

export interface SearchState {
  searching: boolean;
  error: string | null;
  result: SearchResp | null;
  /** Forgets the last result and error (a change of palette mode). */
  clear(): void;
}

export function useWorkspaceSearch(input: SearchInput): SearchState {
  const { active, workspaceId, query, matchCase, regex, includeHidden } = input;
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<SearchResp | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!active || !workspaceId) {
      setSearching(false);
      return;
    }
    if (query.trim() === "") {
      setResult(null);
      setError(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      const request = {
        query,
        is_regex: regex,
        case_sensitive: matchCase,
        include_hidden: includeHidden,
        max_results: SEARCH_MAX_RESULTS,
      };
      daemonClient.searchWorkspace(workspaceId, request).then(
        (reply) => {
          if (generation.current !== mine) return;
          setResult(reply);
          setError(null);
          setSearching(false);
        },
        (failure: unknown) => {
          if (generation.current !== mine) return;
          setResult(null);
          setError(errorMessage(failure, "Search failed"));
          setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, workspaceId, query, matchCase, regex, includeHidden]);

  const clear = () => {
    setResult(null);
    setError(null);
  };
  return { searching, error, result, clear };
}
