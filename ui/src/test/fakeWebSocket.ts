// A stand-in for the page's WebSocket: tests open, feed, drop and inspect sockets by hand.

export class FakeWebSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeWebSocket[] = [];

  readonly url: string;
  readyState = FakeWebSocket.CONNECTING;
  sent: string[] = [];
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  constructor(url: string) {
    this.url = url;
    FakeWebSocket.instances.push(this);
  }

  static latest(): FakeWebSocket {
    const socket = FakeWebSocket.instances.at(-1);
    if (!socket) throw new Error("no socket was opened");
    return socket;
  }

  static reset(): void {
    FakeWebSocket.instances = [];
  }

  send(data: string): void {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error("send on a socket that is not open");
    this.sent.push(data);
  }

  close(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.(new Event("close") as CloseEvent);
  }

  /** The frames sent so far, parsed. */
  frames(): unknown[] {
    return this.sent.map((text) => JSON.parse(text));
  }

  serverOpen(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.(new Event("open"));
  }

  serverSend(data: unknown): void {
    const text = typeof data === "string" ? data : JSON.stringify(data);
    this.onmessage?.(new MessageEvent("message", { data: text }));
  }

  /** A binary frame, as the page receives it with binaryType "arraybuffer". */
  serverSendBytes(bytes: Uint8Array): void {
    const data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    this.onmessage?.(new MessageEvent("message", { data }));
  }

  /** The server drops the connection. */
  serverDrop(): void {
    this.onerror?.(new Event("error"));
    this.close();
  }
}

export function hello(seq: number, currentSeq = seq) {
  return {
    seq,
    timestamp_ms: 1,
    workspace_id: null,
    event: { type: "Hello", payload: { current_seq: currentSeq, version: "0.5.1" } },
  };
}

export function envelope(seq: number, workspaceId: string | null, type: string, payload?: unknown) {
  return {
    seq,
    timestamp_ms: 1,
    workspace_id: workspaceId,
    event: payload === undefined ? { type } : { type, payload },
  };
}
