// One terminal session of the daemon in the page: an xterm.js emulator fed straight from
// the session's WebSocket, with find, clickable paths and path drops.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { Terminal, type ILink, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import { daemonClient } from "../api/daemonClient";
import type { TerminalSessionInfo } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { openFileReporting } from "../editor/openFileReporting";
import { openWebLink } from "./openWebLink";
import { findTerminalPathLinks, resolveTerminalLinkPath } from "./pathLinks";
import { parseDroppedPaths, shellQuotePaths } from "./shellQuote";
import { useTerminalAppearance } from "./terminalAppearance";
import { terminalKeyAction } from "./terminalKeys";
import { registerTerminalHandle, useTerminalStore } from "./terminalStore";
import { useScreenReaderMode } from "./screenReaderMode";
import type { TerminalSlot } from "./sessionSlots";
import { CloseIcon } from "../views/icons";
import { ChevronDownIcon, ChevronUpIcon } from "./terminalIcons";
import "./terminal.css";

export const LURVIK_PATHS_MIME = "application/x-lurvik-paths";
const RECONNECT_DELAY_MS = 900;
// Output the emulator has been handed but not yet parsed. Past this the view stops
// reading (xterm.js itself throws data away at 50 MB) and, once the emulator has caught
// up, attaches again: the daemon's copy of the recent output brings the screen up to date.
const BACKLOG_LIMIT_BYTES = 8 * 1024 * 1024;
const FIT_SETTLE_MS = 45;
const FONT_FAMILY = '"SF Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace';
const CONTROL_CHARACTER_PATHS = "Paths with control characters cannot be typed into a terminal";

export interface TerminalViewProps {
  workspaceId: string;
  session: TerminalSessionInfo;
  slot: TerminalSlot;
  activeBorder?: boolean;
  /** The detached terminal window has no file list to resolve printed paths against. */
  pathLinks?: boolean;
}

interface Live {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  send(frame: object): void;
}

function sessionRunning(workspaceId: string, sessionId: string): boolean {
  const listed = useTerminalStore.getState().sessionsByWs[workspaceId] ?? [];
  return listed.some((s) => s.id === sessionId && !s.exited);
}

function fitQuietly(fit: FitAddon): void {
  try {
    fit.fit();
  } catch {
    // Not laid out yet (hidden or zero-sized): the next size change fits again.
  }
}

export function TerminalView({ workspaceId, session, slot, activeBorder, pathLinks = true }: TerminalViewProps) {
  const innerRef = useRef<HTMLDivElement>(null);
  const liveRef = useRef<Live | null>(null);
  const appearance = useTerminalAppearance();
  const appearanceRef = useRef(appearance);
  appearanceRef.current = appearance;
  const screenReaderMode = useScreenReaderMode((s) => s.enabled);
  const screenReaderModeRef = useRef(screenReaderMode);
  screenReaderModeRef.current = screenReaderMode;
  const searchOpen = useTerminalStore((s) => s.searchOpenBySession[session.id] ?? false);
  // Kept while the view lives, across the find box closing and opening again.
  const [findQuery, setFindQuery] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  const sessionId = session.id;

  useEffect(() => {
    const element = innerRef.current;
    if (!element) return;
    let gone = false;
    let socket: WebSocket | null = null;
    let reconnectTimer: ReturnType<typeof setTimeout> | undefined;
    let fitTimer: ReturnType<typeof setTimeout> | undefined;
    let backlog = 0;
    let catchingUp = false;

    const options: ITerminalOptions = {
      cursorStyle: "block",
      cursorBlink: true,
      fontFamily: FONT_FAMILY,
      fontSize: appearanceRef.current.fontSize,
      lineHeight: 1.35,
      scrollback: 10000,
      macOptionIsMeta: false,
      allowProposedApi: true,
      theme: appearanceRef.current.theme,
      screenReaderMode: screenReaderModeRef.current,
    };
    const term = new Terminal(options);
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(new WebLinksAddon((_event, uri) => openWebLink(uri)));
    const send = (frame: object) => {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(frame));
    };
    liveRef.current = { term, fit, search, send };

    let webgl: WebglAddon | null = null;
    try {
      term.open(element);
      try {
        webgl = new WebglAddon();
        webgl.onContextLoss(() => {
          webgl?.dispose();
          webgl = null;
        });
        term.loadAddon(webgl);
      } catch {
        webgl = null; // The default renderer draws.
      }
      fitQuietly(fit);
    } catch {
      // An emulator that cannot open shows nothing; the socket still tracks the session.
    }

    term.attachCustomKeyEventHandler((event) => {
      const exited = (useTerminalStore.getState().sessionsByWs[workspaceId] ?? []).some(
        (s) => s.id === sessionId && s.exited,
      );
      const action = terminalKeyAction(event, { exited, hasSelection: term.hasSelection() });
      switch (action.kind) {
        case "emulator":
          return true;
        case "page":
          return false;
        case "closeExited":
          event.preventDefault();
          void useTerminalStore.getState().closeTerminal(workspaceId, sessionId);
          return false;
        case "copySelection":
          event.preventDefault();
          void navigator.clipboard?.writeText(term.getSelection()).catch(() => undefined);
          term.clearSelection();
          return false;
        case "clear":
          event.preventDefault();
          term.clear();
          return false;
        case "openFind":
          // Ends at the find box: the page's own Cmd+F must not see it.
          event.preventDefault();
          event.stopPropagation();
          useTerminalStore.getState().toggleSearch(sessionId, true);
          return false;
        case "input":
          event.preventDefault();
          send({ type: "Input", payload: { data: action.data } });
          return false;
      }
    });
    const dataListener = term.onData((data) => send({ type: "Input", payload: { data } }));
    const resizeListener = term.onResize(({ cols, rows }) => send({ type: "Resize", payload: { cols, rows } }));

    const linkProvider = pathLinks
      ? term.registerLinkProvider({
          provideLinks(lineNumber, callback) {
            const text = term.buffer.active.getLine(lineNumber - 1)?.translateToString(true) ?? "";
            const app = useAppStore.getState();
            const root = app.workspaces.find((w) => w.id === workspaceId)?.root_path ?? "";
            const files = app.activeWorkspaceId === workspaceId ? app.flatFiles : [];
            const links: ILink[] = [];
            for (const found of findTerminalPathLinks(text)) {
              const path = resolveTerminalLinkPath(found.path, root, files);
              if (path === null) continue;
              links.push({
                range: {
                  start: { x: found.startIndex + 1, y: lineNumber },
                  end: { x: found.startIndex + found.length, y: lineNumber },
                },
                text: text.slice(found.startIndex, found.startIndex + found.length),
                activate() {
                  useAppStore.getState().setMode("code");
                  void openFileReporting(workspaceId, path, found.line !== null ? { line: found.line } : undefined);
                },
              });
            }
            callback(links.length > 0 ? links : undefined);
          },
        })
      : null;

    const unregister = registerTerminalHandle(sessionId, {
      sendInput: (text) => send({ type: "Input", payload: { data: text } }),
      clear: () => term.clear(),
      focus: () => term.focus(),
    });

    const observer = new ResizeObserver(() => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(() => fitQuietly(fit), FIT_SETTLE_MS);
    });
    observer.observe(element);

    const connect = () => {
      const ws = new WebSocket(daemonClient.getTerminalWsUrl(sessionId));
      ws.binaryType = "arraybuffer";
      socket = ws;
      ws.onopen = () => {
        if (gone) {
          ws.close();
          return;
        }
        // The daemon sends its copy of the recent output first, which rebuilds the screen.
        term.reset();
        fitQuietly(fit);
        if (term.cols > 0 && term.rows > 0) send({ type: "Resize", payload: { cols: term.cols, rows: term.rows } });
      };
      ws.onmessage = (message) => {
        if (message.data instanceof ArrayBuffer) {
          if (catchingUp) return;
          const bytes = new Uint8Array(message.data);
          backlog += bytes.length;
          term.write(bytes, () => {
            backlog -= bytes.length;
            if (catchingUp && backlog === 0 && !gone) {
              catchingUp = false;
              connect();
            }
          });
          if (backlog > BACKLOG_LIMIT_BYTES) {
            catchingUp = true;
            ws.close();
          }
          return;
        }
        if (typeof message.data !== "string") return;
        let frame: { type?: unknown; payload?: { session?: TerminalSessionInfo } };
        try {
          frame = JSON.parse(message.data);
        } catch {
          return;
        }
        if (frame?.type === "Meta" && frame.payload?.session) {
          useTerminalStore
            .getState()
            .handleTerminalEvent(workspaceId, { type: "TerminalUpdated", payload: { session: frame.payload.session } });
        }
      };
      ws.onclose = () => {
        if (socket === ws) socket = null;
        // The store, not the socket, decides: a closed or exited session stays closed.
        if (!gone && !catchingUp && sessionRunning(workspaceId, sessionId)) {
          reconnectTimer = setTimeout(connect, RECONNECT_DELAY_MS);
        }
      };
    };
    connect();

    return () => {
      gone = true;
      clearTimeout(fitTimer);
      clearTimeout(reconnectTimer);
      observer.disconnect();
      unregister();
      linkProvider?.dispose();
      dataListener.dispose();
      resizeListener.dispose();
      if (socket && (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN)) {
        socket.close();
      }
      socket = null;
      liveRef.current = null;
      try {
        webgl?.dispose();
        term.dispose();
      } catch {
        // A renderer that failed half-way may fail again on disposal; the view is gone.
      }
    };
  }, [sessionId, workspaceId, pathLinks]);

  useEffect(() => {
    const live = liveRef.current;
    if (!live) return;
    live.term.options.theme = appearance.theme;
    live.term.options.fontSize = appearance.fontSize;
    fitQuietly(live.fit);
  }, [appearance]);

  useEffect(() => {
    const live = liveRef.current;
    if (live) live.term.options.screenReaderMode = screenReaderMode;
  }, [screenReaderMode]);

  const onDragOver = (event: DragEvent) => {
    if (!event.dataTransfer.types.includes(LURVIK_PATHS_MIME)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  const onDrop = (event: DragEvent) => {
    if (!event.dataTransfer.types.includes(LURVIK_PATHS_MIME)) return;
    event.preventDefault();
    const paths = parseDroppedPaths(event.dataTransfer.getData(LURVIK_PATHS_MIME));
    const live = liveRef.current;
    if (!paths || !live) return;
    const quoted = shellQuotePaths(paths);
    if (quoted === null) {
      useAppStore.getState().pushToast({ kind: "error", message: CONTROL_CHARACTER_PATHS });
      return;
    }
    live.send({ type: "Input", payload: { data: `${quoted} ` } });
    live.term.focus();
  };

  return (
    <div
      className={`lurvik-terminal-view${activeBorder ? " with-border" : ""}`}
      data-session-id={sessionId}
      onMouseDown={() => useTerminalStore.getState().setFocusedSlot(slot)}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <div className="lurvik-terminal-host" ref={innerRef} />
      {searchOpen && (
        <FindBox
          sessionId={sessionId}
          live={liveRef}
          query={findQuery}
          setQuery={setFindQuery}
          matchCase={matchCase}
          setMatchCase={setMatchCase}
        />
      )}
      {session.exited && (
        <div className="terminal-exit-badge">Process exited ({session.exit_code ?? 0})</div>
      )}
    </div>
  );
}

interface FindBoxProps {
  sessionId: string;
  live: { current: Live | null };
  query: string;
  setQuery(query: string): void;
  matchCase: boolean;
  setMatchCase(on: boolean): void;
}

function FindBox({ sessionId, live, query, setQuery, matchCase, setMatchCase }: FindBoxProps) {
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
      <button type="button" className="terminal-find-button" title="Previous Match" aria-label="Previous Match" onClick={() => find(false)}>
        <ChevronUpIcon />
      </button>
      <button type="button" className="terminal-find-button" title="Next Match" aria-label="Next Match" onClick={() => find(true)}>
        <ChevronDownIcon />
      </button>
      <button type="button" className="terminal-find-button" title="Close Find" aria-label="Close Find" onClick={close}>
        <CloseIcon />
      </button>
    </div>
  );
}
