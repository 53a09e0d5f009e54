import { backoffDelayMs, type Backoff } from "./retryBackoff";
import type { TerminalClientFrame, TerminalSessionInfo } from "./wire";

/** The emulator side of a terminal connection. */
export interface TerminalScreen {
  /** Hands output to the emulator; `parsed` runs once the emulator has taken it in. */
  write(bytes: Uint8Array, parsed: () => void): void;
  /** Clears the screen: the daemon is about to send its copy of the recent output. */
  reset(): void;
  /** Fits the emulator to its place and gives its size, or null while it has none. */
  fittedSize(): { cols: number; rows: number } | null;
}

export interface TerminalConnectionDeps {
  /** Null while no socket may be opened (the token is withheld): asked again after a wait. */
  url(): string | null;
  screen: TerminalScreen;
  /** The session's record, sent by the daemon on connecting and on every change. */
  onSession(session: TerminalSessionInfo): void;
  /** Whether a dropped socket is opened again: only while the session still runs. */
  sessionRunning(): boolean;
  /** A socket closed before the daemon attached it to the session, which it may no longer
   * have (it restarted): the owner asks the daemon. */
  onRefused(): void;
  /** The socket to a running session dropped after it had been attached (true), or is attached
   * again (false): until then what is typed reaches no shell. */
  onDisconnected?(disconnected: boolean): void;
  random?: () => number;
}

// The emulator is handed at most this much unparsed output; what arrives meanwhile waits
// here and goes over in one write when the emulator has caught up.
export const SCREEN_BUDGET_BYTES = 1024 * 1024;
// Output received but not yet parsed. Past this the connection stops reading, drops what
// is still waiting here and, once the emulator is done with what it holds, attaches again:
// the daemon's copy of the recent output brings the screen up to date. (The emulator itself
// throws data away at 50 MB.)
export const BACKLOG_LIMIT_BYTES = 4 * 1024 * 1024;
/** Before opening a dropped socket again: 250 ms doubling up to 8 s. */
export const TERMINAL_SOCKET_BACKOFF: Backoff = { firstMs: 250, maxMs: 8000, jitterMs: 250 };

/**
 * One terminal session's socket: output into the screen with back-pressure, the session's
 * record out of the text frames, input and size out, and a new socket after a drop.
 */
export class TerminalConnection {
  private socket: WebSocket | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private attempt = 0;
  private disposed = false;
  /** Dropped on purpose to skip output; reconnects once the screen has parsed its part. */
  private catchingUp = false;
  /** Whether the daemon has attached the current socket to the session. */
  private attached = false;
  private everAttached = false;
  private disconnected = false;
  /** Input typed before the daemon first attached a socket, in order; null from then on. */
  private early: string[] | null = [];
  private waiting: Uint8Array[] = [];
  private waitingBytes = 0;
  /** Handed to the screen and not parsed yet. */
  private onScreenBytes = 0;
  private readonly random: () => number;

  constructor(private readonly deps: TerminalConnectionDeps) {
    this.random = deps.random ?? Math.random;
  }

  start(): void {
    this.open();
  }

  dispose(): void {
    this.disposed = true;
    this.early = null;
    clearTimeout(this.retryTimer);
    this.waiting = [];
    this.waitingBytes = 0;
    const socket = this.socket;
    this.socket = null;
    if (socket && (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN)) socket.close();
  }

  send(frame: TerminalClientFrame): void {
    const socket = this.socket;
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(frame));
  }

  sendInput(data: string): void {
    // Keys typed as the terminal opens wait for the session: a line that lost its start
    // must never reach the shell.
    if (this.early !== null) this.early.push(data);
    else this.send({ type: "Input", payload: { data } });
  }

  resize(cols: number, rows: number): void {
    this.send({ type: "Resize", payload: { cols, rows } });
  }

  private open(): void {
    if (this.disposed) return;
    const url = this.deps.url();
    if (url === null) return this.retryLater();
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    this.socket = ws;
    this.attached = false;
    ws.onopen = () => {
      if (this.disposed || this.socket !== ws) {
        ws.close();
        return;
      }
      this.deps.screen.reset();
      const size = this.deps.screen.fittedSize();
      if (size && size.cols > 0 && size.rows > 0) this.resize(size.cols, size.rows);
    };
    ws.onmessage = (message: MessageEvent) => {
      if (this.socket !== ws) return;
      if (typeof message.data === "string") this.takeText(message.data);
      else if (message.data instanceof ArrayBuffer) this.takeOutput(ws, new Uint8Array(message.data));
    };
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.socket = null;
      this.waiting = [];
      this.waitingBytes = 0;
      // The store, not the socket, decides: a closed or exited session stays closed.
      if (this.disposed || this.catchingUp || !this.deps.sessionRunning()) return;
      if (this.everAttached) this.setDisconnected(true);
      if (!this.attached) this.deps.onRefused();
      this.retryLater();
    };
  }

  private retryLater(): void {
    const delay = backoffDelayMs(TERMINAL_SOCKET_BACKOFF, this.attempt++, this.random);
    this.retryTimer = setTimeout(() => {
      if (this.deps.sessionRunning()) this.open();
    }, delay);
  }

  private takeText(text: string): void {
    let frame: { type?: unknown; payload?: { session?: TerminalSessionInfo } };
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (frame?.type === "Meta" && frame.payload?.session) {
      // The daemon answers with the record once it has attached: the socket is good again.
      this.attached = true;
      this.everAttached = true;
      this.attempt = 0;
      this.setDisconnected(false);
      this.deps.onSession(frame.payload.session);
      const early = this.early;
      this.early = null;
      if (early && early.length > 0) this.send({ type: "Input", payload: { data: early.join("") } });
    }
  }

  private setDisconnected(disconnected: boolean): void {
    if (this.disconnected === disconnected) return;
    this.disconnected = disconnected;
    this.deps.onDisconnected?.(disconnected);
  }

  private takeOutput(ws: WebSocket, bytes: Uint8Array): void {
    if (this.catchingUp) return;
    if (this.onScreenBytes < SCREEN_BUDGET_BYTES && this.waitingBytes === 0) {
      this.toScreen(bytes);
      return;
    }
    this.waiting.push(bytes);
    this.waitingBytes += bytes.length;
    if (this.onScreenBytes + this.waitingBytes > BACKLOG_LIMIT_BYTES) {
      // Far behind: skip to the daemon's copy of the recent output instead.
      this.catchingUp = true;
      this.waiting = [];
      this.waitingBytes = 0;
      this.socket = null;
      ws.close();
    }
  }

  private toScreen(bytes: Uint8Array): void {
    this.onScreenBytes += bytes.length;
    this.deps.screen.write(bytes, () => {
      this.onScreenBytes -= bytes.length;
      this.screenParsed();
    });
  }

  private screenParsed(): void {
    if (this.disposed) return;
    if (this.waitingBytes > 0 && this.onScreenBytes < SCREEN_BUDGET_BYTES) {
      // What arrived meanwhile goes over in one write.
      const joined = joinChunks(this.waiting, this.waitingBytes);
      this.waiting = [];
      this.waitingBytes = 0;
      this.toScreen(joined);
    } else if (this.catchingUp && this.onScreenBytes === 0) {
      this.catchingUp = false;
      this.attempt = 0;
      this.open();
    }
  }
}

function joinChunks(chunks: readonly Uint8Array[], total: number): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const joined = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.length;
  }
  return joined;
}
