import { useEffect, useRef } from "react";
import type { SearchAddon } from "@xterm/addon-search";
import type { Terminal } from "@xterm/xterm";
import { useTerminalStore } from "./terminalStore";
import { Icon } from "../shared/Icon";

/** The emulator a find box searches, as it is when asked (a reconnect keeps it). */
export interface FindTarget {
  term: Terminal;
  search: SearchAddon;
}

export interface FindBoxProps {
  sessionId: string;
  live: { current: FindTarget | null };
  query: string;
  setQuery(query: string): void;
  matchCase: boolean;
  setMatchCase(on: boolean): void;
}

export function FindBox({ sessionId, live, query, setQuery, matchCase, setMatchCase }: FindBoxProps) {
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => inputRef.current?.focus(), 10);
    return () => {
      clearTimeout(timer);
      // The terminal live when the box closes (a reconnect may have replaced the one at opening).
      // eslint-disable-next-line react-hooks/exhaustive-deps
      const current = live.current;
      current?.search.clearDecorations();
      current?.term.clearSelection();
    };
  }, [live]);

  const find = (forward: boolean, incremental = false) => {
    const search = live.current?.search;
    if (!search || query === "") return;
    const options = { caseSensitive: matchCase, incremental };
    if (forward) search.findNext(query, options);
    else search.findPrevious(query, options);
  };
  const close = () => {
    useTerminalStore.getState().toggleSearch(sessionId, false);
    live.current?.term.focus();
  };

  return (
    <div className="terminal-find tahoe-glass-popover" onMouseDown={(e) => e.stopPropagation()}>
      <input
        ref={inputRef}
        className="terminal-find-input"
        placeholder="Find in terminal…"
        value={query}
        onChange={(event) => {
          const next = event.target.value;
          setQuery(next);
          const search = live.current?.search;
          if (!search) return;
          if (next === "") {
            search.clearDecorations();
            live.current?.term.clearSelection();
          } else {
            search.findNext(next, { caseSensitive: matchCase, incremental: true });
          }
        }}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Enter") {
            event.preventDefault();
            find(!event.shiftKey);
          } else if (event.key === "Escape") {
            event.preventDefault();
            close();
          }
        }}
      />
      <button
        type="button"
        className={`terminal-find-button${matchCase ? " on" : ""}`}
        title="Match Case"
        aria-label="Match Case"
        aria-pressed={matchCase}
        onClick={() => setMatchCase(!matchCase)}
      >
        Aa
      </button>
      <button
        type="button"
        className="terminal-find-button"
        title="Previous Match"
        aria-label="Previous Match"
        onClick={() => find(false)}
      >
        <Icon name="chevronUp" />
      </button>
      <button
        type="button"
        className="terminal-find-button"
        title="Next Match"
        aria-label="Next Match"
        onClick={() => find(true)}
      >
        <Icon name="chevronDown" />
      </button>
      <button type="button" className="terminal-find-button" title="Close Find" aria-label="Close Find" onClick={close}>
        <Icon name="close" />
      </button>
    </div>
  );
}
