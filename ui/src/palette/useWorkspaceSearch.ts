// The palette's content search: 180 ms after the last change, one request; a reply that
// arrives after a later change, or after the palette closed, is dropped. What it shows is
// always the answer to the search as it is now: hits of an earlier query are never offered,
// even while the next query's answer is on its way.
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
  /** Names the search as it is now: its workspace, query and options. */
  key: string;
  searching: boolean;
  error: string | null;
  /** The answer to the search as it is now; null until it came. */
  result: SearchResp | null;
  /** Forgets the last result and error (a change of palette mode). */
  clear(): void;
}

type Answer = { key: string; result: SearchResp | null; error: string | null };

export function searchKey(input: Omit<SearchInput, "active">): string {
  return JSON.stringify([input.workspaceId, input.query, input.matchCase, input.regex, input.includeHidden]);
}

export function useWorkspaceSearch(input: SearchInput): SearchState {
  const { active, workspaceId, query, matchCase, regex, includeHidden } = input;
  const key = searchKey(input);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    if (!active || !workspaceId || query.trim() === "") return;
    const asked = key;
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
          if (generation.current === mine) setAnswer({ key: asked, result: reply, error: null });
        },
        (failure: unknown) => {
          if (generation.current === mine)
            setAnswer({ key: asked, result: null, error: errorMessage(failure, "Search failed") });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, workspaceId, query, matchCase, regex, includeHidden, key]);

  const current = answer !== null && answer.key === key ? answer : null;
  const searching = active && workspaceId !== null && query.trim() !== "" && current === null;
  const clear = () => setAnswer(null);
  return { key, searching, error: current?.error ?? null, result: current?.result ?? null, clear };
}
