// One terminal session of the daemon in the page: an xterm.js emulator fed from the
// session's connection, with find, clickable paths and path drops.
import { useEffect, useRef, useState, type DragEvent } from "react";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { Terminal } from "@xterm/xterm";
import { daemonClient } from "../api/daemonClient";
import { TerminalConnection } from "../api/terminalConnection";
import type { TerminalSessionInfo } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { parseDroppedPaths, shellQuotePaths } from "./shellQuote";
import { useTerminalAppearance } from "./terminalAppearance";
import { fitQuietly, openEmulator } from "./terminalEmulator";
import { FindBox } from "./TerminalFindBox";
import { attachTerminalKeys } from "./terminalKeyHandler";
import { registerPathLinks } from "./terminalPathLinkProvider";
import { useTerminalStore } from "./terminalStore";
import { pageViews } from "../stores/pageViews";
import { useScreenReaderMode } from "./screenReaderMode";
import { terminalHold } from "./terminalTypeAhead";
import { pageKeyHold } from "../stores/pageKeyHold";
import type { TerminalSlot } from "../stores/terminal/sessionSlots";
import "./terminal.css";

export const LURVIK_PATHS_MIME = "application/x-lurvik-paths";
const FIT_SETTLE_MS = 45;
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
  connection: TerminalConnection;
  /** What is typed, pasted or dropped, dropped while the daemon is away. */
  input(data: string): void;
}

/** What an ended session's view says: the shell's exit, or that the daemon no longer has it. */
function exitText(session: TerminalSessionInfo, gone: boolean): string {
  return gone ? "Session ended (the daemon no longer has it)" : `Process exited (${session.exit_code ?? 0})`;
}

function sessionRunning(workspaceId: string, sessionId: string): boolean {
  const listed = useTerminalStore.getState().sessionsByWs[workspaceId] ?? [];
  return listed.some((s) => s.id === sessionId && !s.exited);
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
  const gone = useTerminalStore((s) => s.goneSessions[session.id] === true);
  // Kept while the view lives, across the find box closing and opening again.
  const [findQuery, setFindQuery] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  // The daemon is away: the screen stays, but nothing typed, dropped or sent reaches a shell.
  const [disconnected, setDisconnected] = useState(false);
  const disconnectedRef = useRef(false);
  const sessionId = session.id;

  useEffect(() => {
    const element = innerRef.current;
    if (!element) return;
    const emulator = openEmulator(element, appearanceRef.current, screenReaderModeRef.current);
    const { term, fit, search } = emulator;
    const connection = new TerminalConnection({
      url: () => daemonClient.getTerminalWsUrl(sessionId),
      screen: {
        write: (bytes, parsed) => term.write(bytes, parsed),
        reset: () => term.reset(),
        fittedSize: () => {
          fitQuietly(fit);
          return { cols: term.cols, rows: term.rows };
        },
      },
      onSession: (info) =>
        useTerminalStore
          .getState()
          .handleTerminalEvent(workspaceId, { type: "TerminalUpdated", payload: { session: info } }),
      sessionRunning: () => sessionRunning(workspaceId, sessionId),
      // The daemon's list says whether it still has the session; one it lost shows as ended.
      onRefused: () => void useTerminalStore.getState().syncWorkspaceTerminals(workspaceId),
      onDisconnected: (down) => {
        disconnectedRef.current = down;
        term.options.disableStdin = down;
        setDisconnected(down);
      },
    });
    const input = (data: string) => {
      if (!disconnectedRef.current) connection.sendInput(data);
    };
    liveRef.current = { term, fit, search, connection, input };

    attachTerminalKeys(term, workspaceId, sessionId, input);
    // Before the keyboard is taken: a held paste reaches the shell through it.
    const typing = term.onData(input);
    let fitTimer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(() => fitQuietly(fit), FIT_SETTLE_MS);
    });
    observer.observe(element);
    // The keyboard comes with what was typed while the terminal was on its way, unless it
    // came too late for that: then what was typed since went elsewhere, and stays there. Where
    // the person went to another field meanwhile, the shell gets what was typed before that,
    // and the keyboard stays where they went. An ended session takes nothing.
    let forgetTake = () => {};
    const takeKeyboard = () => {
      forgetTake();
      if (!sessionRunning(workspaceId, sessionId)) {
        pageKeyHold.dropFor(terminalHold.id, "the terminal has ended");
        term.focus();
        return;
      }
      // Typing is paused while the daemon is away: what was held would reach no shell.
      if (disconnectedRef.current) {
        pageKeyHold.dropFor(terminalHold.id, "the daemon is not reachable");
        term.focus();
        return;
      }
      forgetTake = pageKeyHold.take(terminalHold.id, (typed, keyboard) => {
        for (const piece of typed) {
          if (piece.paste) term.paste(piece.data);
          else connection.sendInput(piece.data);
        }
        if (keyboard) term.focus();
      });
    };
    const unmount = pageViews.terminals.mount(sessionId, {
      sendInput: input,
      clear: () => term.clear(),
      focus: takeKeyboard,
    });
    if (useTerminalStore.getState().takeFocusRequest(sessionId)) takeKeyboard();
    const disposables = [
      typing,
      term.onResize(({ cols, rows }) => connection.resize(cols, rows)),
      ...(pathLinks ? [registerPathLinks(term, workspaceId)] : []),
      { dispose: unmount },
      { dispose: () => forgetTake() },
      { dispose: () => observer.disconnect() },
      { dispose: () => clearTimeout(fitTimer) },
    ];
    connection.start();

    return () => {
      connection.dispose();
      for (const d of disposables) d.dispose();
      liveRef.current = null;
      emulator.dispose();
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
    live.input(`${quoted} `);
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
      {session.exited && <div className="terminal-exit-badge">{exitText(session, gone)}</div>}
      {disconnected && !session.exited && (
        <div className="terminal-exit-badge terminal-disconnected-badge" role="status">
          Disconnected from the Lurvik daemon: typing is paused until it is back
        </div>
      )}
    </div>
  );
}
