import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { envelope, FakeWebSocket, hello } from "../test/fakeWebSocket";
import { EVENT_SOCKET_BACKOFF, EventStream, type EventSocketStatus } from "./eventStream";
import { backoffBaseMs } from "./retryBackoff";
import { eventSocketUrl, terminalSocketUrl } from "./socketUrls";
import type { ActiveEditorContext, ServerEventEnvelope } from "./wire";

const CONTEXT: ActiveEditorContext = {
  workspace_id: "ws",
  mode: "code",
  active_file: "a.ts",
  open_files: ["a.ts"],
  cursor_line: 3,
  cursor_column: 1,
  selection_start_line: null,
  selection_end_line: null,
  selected_text: null,
  review_baseline: "HEAD",
  updated_at_ms: 5,
};

describe("EventStream", () => {
  let stream: EventStream;
  let statuses: EventSocketStatus[];
  let received: ServerEventEnvelope[];
  let random: number;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("WebSocket", FakeWebSocket);
    FakeWebSocket.reset();
    random = 0;
    stream = new EventStream(() => random);
    stream.wsUrl = "ws://127.0.0.1:7420/api/v1/ws?token=t";
    statuses = [];
    received = [];
    stream.onStatusChange((s) => statuses.push(s));
    stream.onEvent((e) => received.push(e));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** Opens the current socket and greets, as the daemon does. */
  function serverAccept(seq: number) {
    const socket = FakeWebSocket.latest();
    socket.serverOpen();
    socket.serverSend(hello(seq));
    return socket;
  }

  it("subscribes to all workspaces without replay on the first connection", () => {
    stream.connect();
    expect(statuses).toEqual(["connecting"]);
    const socket = serverAccept(0);
    expect(socket.frames()).toEqual([{ type: "Subscribe", payload: { workspace_id: null, since_seq: null } }]);
    expect(statuses).toEqual(["connecting", "connected"]);
    expect(received.map((e) => e.event.type)).toEqual(["Hello"]);
  });

  it("retries after a drop, asks for the missed events, and re-sends the context", () => {
    stream.connect();
    const first = serverAccept(40);
    stream.setWorkspaceSubscription("ws");
    stream.reportActiveContext(CONTEXT);
    first.serverSend(envelope(41, "ws", "GitStateChanged"));
    vi.advanceTimersByTime(10_001);

    random = 0.999;
    first.serverDrop();
    expect(statuses.at(-1)).toBe("reconnecting");
    vi.advanceTimersByTime(1398);
    expect(FakeWebSocket.instances).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeWebSocket.instances).toHaveLength(2);

    const second = FakeWebSocket.latest();
    second.serverOpen();
    expect(second.frames()).toEqual([
      { type: "Subscribe", payload: { workspace_id: "ws", since_seq: 41 } },
      { type: "ReportActiveContext", payload: { context: CONTEXT } },
    ]);
    second.serverSend(hello(45));
    second.serverSend(envelope(42, "ws", "FsChanged", { paths: ["a"] }));
    expect(received.map((e) => e.seq)).toEqual([40, 41, 45, 42]);
    expect(stream.lastSeenSeq).toBe(45);
  });

  it("waits 1, 2, 4, 8, 16 s and then 30 s between attempts that never greet", () => {
    stream.connect();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = FakeWebSocket.instances.length;
      FakeWebSocket.latest().serverDrop();
      let waited = 0;
      while (FakeWebSocket.instances.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect([1, 2, 3, 4, 5, 6, 7, 20].map((a) => backoffBaseMs(EVENT_SOCKET_BACKOFF, a))).toEqual([
      1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000,
    ]);
  });

  it("counts on from a connection that dropped within 10 s of its greeting", () => {
    stream.connect();
    FakeWebSocket.latest().serverDrop(); // attempt 1
    vi.advanceTimersByTime(1000);
    serverAccept(1);
    vi.advanceTimersByTime(5000);
    FakeWebSocket.latest().serverDrop(); // attempt 2: 2 s
    expect(stream.attempt).toBe(2);
    vi.advanceTimersByTime(2000);
    serverAccept(1);
    vi.advanceTimersByTime(10_000);
    expect(stream.attempt).toBe(0);
    FakeWebSocket.latest().serverDrop();
    expect(stream.attempt).toBe(1);
  });

  it("leaves exactly one socket and no retry across disconnect and reconnect", () => {
    stream.connect();
    FakeWebSocket.latest().serverDrop();
    stream.disconnect();
    expect(statuses.at(-1)).toBe("disconnected");
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);

    stream.wsUrl = "ws://other:7420/api/v1/ws";
    stream.connect();
    stream.connect();
    expect(FakeWebSocket.instances).toHaveLength(3);
    expect(FakeWebSocket.instances.filter((s) => s.readyState !== FakeWebSocket.CLOSED)).toHaveLength(1);
    // The replaced socket's close starts no retry.
    vi.advanceTimersByTime(60_000);
    expect(FakeWebSocket.instances).toHaveLength(3);
    expect(FakeWebSocket.latest().url).toBe("ws://other:7420/api/v1/ws");
  });

  it("keeps a context reported while closed for the next open", () => {
    stream.reportActiveContext(CONTEXT);
    stream.connect();
    const socket = FakeWebSocket.latest();
    expect(socket.sent).toEqual([]);
    socket.serverOpen();
    expect(socket.frames()[1]).toEqual({ type: "ReportActiveContext", payload: { context: CONTEXT } });
  });

  it("drops frames that cannot be read and survives a throwing listener", () => {
    stream.onEvent(() => {
      throw new Error("listener failed");
    });
    stream.connect();
    const socket = serverAccept(1);
    socket.serverSend("not json");
    socket.serverSend({ seq: 9 });
    socket.serverSend(envelope(2, null, "GitStateChanged"));
    expect(received.map((e) => e.seq)).toEqual([1, 2]);
    expect(stream.lastSeenSeq).toBe(2);
    expect(socket.readyState).toBe(FakeWebSocket.OPEN);
  });

  it("takes a greeting below the last seen sequence as a restarted daemon's numbering", () => {
    stream.connect();
    const first = serverAccept(30);
    first.serverSend(envelope(31, null, "GitStateChanged"));
    first.serverDrop();
    vi.advanceTimersByTime(1400);
    serverAccept(0);
    expect(stream.lastSeenSeq).toBe(0);
    FakeWebSocket.latest().serverSend(envelope(1, null, "GitStateChanged"));
    expect(stream.lastSeenSeq).toBe(1);
  });

  // Each greeting after the first tells of a reconnection, whatever the sequence it names: a
  // daemon stopped before the page saw any event greets at or above the last seen one.
  it.each([
    ["the same daemon, nothing missed", 31, 31],
    ["a restarted daemon, below the last seen", 31, 0],
    ["a restarted daemon before any event was seen", 0, 0],
    ["a restarted daemon with events of its own already", 0, 5],
  ])("tells of a reconnection: %s", (_name, firstSeq, secondSeq) => {
    const reconnections = vi.fn();
    stream.onReconnected(reconnections);
    stream.connect();
    const first = serverAccept(firstSeq);
    expect(reconnections).not.toHaveBeenCalled();
    first.serverDrop();
    vi.advanceTimersByTime(1400);
    serverAccept(secondSeq);
    expect(reconnections).toHaveBeenCalledTimes(1);
  });

  it("tells of no reconnection after the page disconnected on purpose", () => {
    const reconnections = vi.fn();
    stream.onReconnected(reconnections);
    stream.connect();
    serverAccept(3);
    stream.disconnect();
    stream.connect();
    serverAccept(3);
    expect(reconnections).not.toHaveBeenCalled();
  });

  // In the desktop a loss withholds the token: the planned retries open nothing until whoever
  // lifts the hold connects again.
  it("tells of a loss before it plans a retry, and opens nothing while it may not", () => {
    let mayOpen = true;
    const held = new EventStream(
      () => 0,
      () => mayOpen,
    );
    held.wsUrl = "ws://127.0.0.1:7420/api/v1/ws?token=t";
    const losses: number[] = [];
    held.onLost(() => {
      losses.push(FakeWebSocket.instances.length);
      mayOpen = false;
    });
    held.connect();
    serverAccept(1).serverDrop();
    expect(losses).toEqual([1]);
    vi.advanceTimersByTime(120_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
    mayOpen = true;
    held.connect();
    expect(FakeWebSocket.instances).toHaveLength(2);
    held.disconnect();
    // A socket closed on purpose is no loss.
    expect(losses).toEqual([1]);
  });
});

describe("socket URLs", () => {
  const cases: Array<[string, string]> = [
    [eventSocketUrl("https://host.example:9000/some/path?x=1#f", "a b"), "wss://host.example:9000/api/v1/ws?token=a+b"],
    [eventSocketUrl("http://127.0.0.1:7420", ""), "ws://127.0.0.1:7420/api/v1/ws"],
    [
      terminalSocketUrl("", "t", "a/b", "http://page.example:8080"),
      "ws://page.example:8080/api/v1/terminals/a%2Fb/ws?token=t",
    ],
    [terminalSocketUrl("https://h:1/base", "", "s1", null), "wss://h:1/api/v1/terminals/s1/ws"],
    [terminalSocketUrl("", "", "s1", null), "ws://127.0.0.1:7420/api/v1/terminals/s1/ws"],
  ];
  it.each(cases)("%s", (actual, expected) => {
    expect(actual).toBe(expected);
  });
});
