import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeWebSocket } from "../test/fakeWebSocket";
import {
  BACKLOG_LIMIT_BYTES,
  SCREEN_BUDGET_BYTES,
  TerminalConnection,
  TERMINAL_SOCKET_BACKOFF,
  type TerminalScreen,
} from "./terminalConnection";
import { backoffBaseMs } from "./retryBackoff";
import type { TerminalSessionInfo } from "./wire";

/** An emulator that parses only when the test says so. */
class FakeScreen implements TerminalScreen {
  written: Uint8Array[] = [];
  unparsed: (() => void)[] = [];
  resets = 0;
  size: { cols: number; rows: number } | null = { cols: 80, rows: 24 };

  write(bytes: Uint8Array, parsed: () => void): void {
    this.written.push(bytes);
    this.unparsed.push(parsed);
  }
  reset(): void {
    this.resets++;
  }
  fittedSize() {
    return this.size;
  }
  /** Parses everything handed over so far, in order, and what that hands over in turn. */
  parseAll(): void {
    while (this.unparsed.length > 0) this.unparsed.shift()!();
  }
  parseOne(): void {
    this.unparsed.shift()!();
  }
  bytes(): number[] {
    return this.written.flatMap((b) => [...b]);
  }
}

const SESSION = { id: "t1", exited: false } as TerminalSessionInfo;
const meta = (session = SESSION) => ({ type: "Meta", payload: { session } });

function chunk(fill: number, length: number): Uint8Array {
  return new Uint8Array(length).fill(fill);
}

describe("TerminalConnection", () => {
  let screen: FakeScreen;
  let running: boolean;
  let sessions: TerminalSessionInfo[];
  let refusals: number;
  let disconnects: boolean[];
  let connection: TerminalConnection;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("WebSocket", FakeWebSocket);
    FakeWebSocket.reset();
    screen = new FakeScreen();
    running = true;
    sessions = [];
    refusals = 0;
    disconnects = [];
    connection = new TerminalConnection({
      url: () => "ws://127.0.0.1:7420/api/v1/terminals/t1/ws?token=t",
      screen,
      onSession: (s) => sessions.push(s),
      sessionRunning: () => running,
      onRefused: () => refusals++,
      onDisconnected: (down) => disconnects.push(down),
      random: () => 0,
    });
    connection.start();
  });
  afterEach(() => {
    connection.dispose();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("clears and sizes the screen on opening, passes output and records, and ignores stray text", () => {
    const socket = FakeWebSocket.latest();
    connection.sendInput("typed ");
    socket.serverOpen();
    connection.sendInput("early ");
    expect(screen.resets).toBe(1);
    socket.serverSendBytes(new Uint8Array([104, 105]));
    socket.serverSend(meta());
    socket.serverSend("not json");
    socket.serverSend({ type: "Pong" });
    connection.sendInput("ls\r");
    expect(screen.bytes()).toEqual([104, 105]);
    expect(sessions).toEqual([SESSION]);
    // What was typed before the session was attached goes first, in order, none of it lost.
    expect(socket.frames()).toEqual([
      { type: "Resize", payload: { cols: 80, rows: 24 } },
      { type: "Input", payload: { data: "typed early " } },
      { type: "Input", payload: { data: "ls\r" } },
    ]);
  });

  it("holds nothing once attached: input while a dropped socket is down is not sent later", () => {
    const first = FakeWebSocket.latest();
    first.serverOpen();
    first.serverSend(meta());
    first.serverDrop();
    connection.sendInput("stale\r");
    vi.advanceTimersByTime(backoffBaseMs(TERMINAL_SOCKET_BACKOFF, 0));
    const second = FakeWebSocket.latest();
    expect(second).not.toBe(first);
    second.serverOpen();
    second.serverSend(meta());
    expect(second.frames()).not.toContainEqual({ type: "Input", payload: { data: "stale\r" } });
  });

  it("sends nothing held when disposed before the session was attached", () => {
    const socket = FakeWebSocket.latest();
    connection.sendInput("never");
    connection.dispose();
    socket.serverOpen();
    socket.serverSend(meta());
    expect(socket.frames()).toEqual([]);
  });

  it("holds output back while the screen is behind and hands it over in one write, in order", () => {
    const socket = FakeWebSocket.latest();
    socket.serverOpen();
    socket.serverSendBytes(chunk(1, SCREEN_BUDGET_BYTES));
    socket.serverSendBytes(chunk(2, 10));
    socket.serverSendBytes(chunk(3, 20));
    expect(screen.written.map((b) => b.length)).toEqual([SCREEN_BUDGET_BYTES]);
    screen.parseOne();
    expect(screen.written.map((b) => b.length)).toEqual([SCREEN_BUDGET_BYTES, 30]);
    expect([...screen.written[1]]).toEqual([...chunk(2, 10), ...chunk(3, 20)]);
    screen.parseAll();
    socket.serverSendBytes(chunk(4, 5));
    expect(screen.written.map((b) => b.length)).toEqual([SCREEN_BUDGET_BYTES, 30, 5]);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("far behind, skips what waits and attaches again as soon as the screen is done", () => {
    const first = FakeWebSocket.latest();
    first.serverOpen();
    const piece = 256 * 1024;
    for (let sent = 0; sent <= BACKLOG_LIMIT_BYTES; sent += piece) first.serverSendBytes(chunk(7, piece));
    expect(first.readyState).toBe(FakeWebSocket.CLOSED);
    expect(screen.written.map((b) => b.length)).toEqual([...Array(SCREEN_BUDGET_BYTES / piece)].map(() => piece));
    expect(FakeWebSocket.instances).toHaveLength(1);
    screen.parseAll();
    // The skipped output never reaches the screen; the new socket brings the daemon's copy.
    expect(screen.written).toHaveLength(SCREEN_BUDGET_BYTES / piece);
    expect(FakeWebSocket.instances).toHaveLength(2);
    const second = FakeWebSocket.latest();
    second.serverOpen();
    second.serverSendBytes(new Uint8Array([9]));
    expect(screen.resets).toBe(2);
    expect(screen.written.at(-1)).toEqual(new Uint8Array([9]));
  });

  it("opens a dropped socket again after growing delays, from the start once it is attached", () => {
    const delays: number[] = [];
    for (let drop = 0; drop < 4; drop++) {
      FakeWebSocket.latest().serverDrop();
      const before = FakeWebSocket.instances.length;
      const started = Date.now();
      while (FakeWebSocket.instances.length === before) vi.advanceTimersByTime(50);
      delays.push(Date.now() - started);
    }
    expect(delays).toEqual([250, 500, 1000, 2000]);
    const socket = FakeWebSocket.latest();
    socket.serverOpen();
    socket.serverSend(meta());
    socket.serverDrop();
    vi.advanceTimersByTime(250);
    expect(FakeWebSocket.instances).toHaveLength(6);
  });

  it.each([
    ["the session has ended", () => (running = false)],
    ["the view is gone", () => connection.dispose()],
  ])("opens no socket again when %s", (_why, end) => {
    FakeWebSocket.latest().serverOpen();
    end();
    FakeWebSocket.latest().serverDrop();
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("asks about a socket closed before it was attached, and opens none again once the session ended", () => {
    // Attached, then dropped: nothing to ask.
    const first = FakeWebSocket.latest();
    first.serverOpen();
    first.serverSend(meta());
    first.serverDrop();
    expect(refusals).toBe(0);
    // Refused (the daemon does not know the session): asked, and retried meanwhile.
    vi.advanceTimersByTime(250);
    FakeWebSocket.latest().serverDrop();
    expect(refusals).toBe(1);
    vi.advanceTimersByTime(500);
    expect(FakeWebSocket.instances).toHaveLength(3);
    // Opened but dropped before attaching counts too; the answer marks the session ended
    // before the retry is due.
    FakeWebSocket.latest().serverOpen();
    FakeWebSocket.latest().serverDrop();
    expect(refusals).toBe(2);
    running = false;
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(3);
  });

  it("says when an attached session's socket is lost and when it is attached again, not while starting", () => {
    // Sockets that never attached (the session starting) are no disconnection.
    FakeWebSocket.latest().serverDrop();
    vi.advanceTimersByTime(250);
    const first = FakeWebSocket.latest();
    first.serverOpen();
    first.serverSend(meta());
    expect(disconnects).toEqual([]);
    // The daemon goes away: said once however many attempts fail meanwhile.
    first.serverDrop();
    for (let attempt = 0; attempt < 3; attempt++) {
      vi.advanceTimersByTime(8_000);
      FakeWebSocket.latest().serverDrop();
    }
    expect(disconnects).toEqual([true]);
    vi.advanceTimersByTime(8_000);
    const back = FakeWebSocket.latest();
    back.serverOpen();
    expect(disconnects).toEqual([true]); // open is not attached yet
    back.serverSend(meta());
    expect(disconnects).toEqual([true, false]);
    // A socket dropped once the session ended is no disconnection either.
    running = false;
    back.serverDrop();
    expect(disconnects).toEqual([true, false]);
  });

  it("closes its socket and forgets late output when disposed", () => {
    const socket = FakeWebSocket.latest();
    socket.serverOpen();
    socket.serverSendBytes(chunk(1, SCREEN_BUDGET_BYTES));
    socket.serverSendBytes(chunk(2, 10));
    connection.dispose();
    expect(socket.readyState).toBe(FakeWebSocket.CLOSED);
    screen.parseAll();
    expect(screen.written).toHaveLength(1);
  });

  it("retry delays grow to a ceiling", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 12].map((a) => backoffBaseMs(TERMINAL_SOCKET_BACKOFF, a))).toEqual([
      250, 500, 1000, 2000, 4000, 8000, 8000, 8000,
    ]);
  });
});
