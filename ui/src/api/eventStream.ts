import { backoffDelayMs, type Backoff } from "./retryBackoff";
import type { ActiveEditorContext, ClientWsMessage, ServerEventEnvelope } from "./wire";

export type EventSocketStatus = "connecting" | "reconnecting" | "connected" | "disconnected";
export type EventListener = (envelope: ServerEventEnvelope) => void;
export type StatusListener = (status: EventSocketStatus) => void;
export type ReconnectListener = () => void;

/** A connection that stays up this long after its greeting counts as stable again. */
export const STABLE_AFTER_MS = 10_000;
/** Retries after 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s from the sixth attempt on. */
export const EVENT_SOCKET_BACKOFF: Backoff = { firstMs: 500, maxMs: 30_000, jitterMs: 400 };

/**
 * The daemon's event socket: keeps one socket open, subscribes to the active workspace,
 * asks for what it missed after a drop, and retries with growing delays.
 */
export class EventStream {
  ws: WebSocket | null = null;
  reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  stabilityTimer: ReturnType<typeof setTimeout> | null = null;
  attempt = 0;
  lastSeenSeq = 0;
  activeWorkspaceId: string | null = null;
  lastActiveContext: ActiveEditorContext | null = null;
  closedManually = false;
  /** A socket of this connection was greeted: the next greeting is a reconnection. */
  greeted = false;
  wsUrl = "";
  readonly listeners = new Set<EventListener>();
  readonly statusListeners = new Set<StatusListener>();
  readonly reconnectListeners = new Set<ReconnectListener>();
  readonly lostListeners = new Set<() => void>();

  /** `mayOpen`: whether a socket may be opened now (it carries the token). */
  constructor(
    private readonly random: () => number = Math.random,
    private readonly mayOpen: () => boolean = () => true,
  ) {}

  /** Forgets what belongs to the previous daemon. */
  resetBookkeeping(): void {
    this.lastSeenSeq = 0;
    this.activeWorkspaceId = null;
    this.lastActiveContext = null;
    this.attempt = 0;
    this.greeted = false;
  }

  connect(): void {
    if (this.wsUrl === "" || typeof globalThis.WebSocket === "undefined") return;
    this.closedManually = false;
    this.cancelRetry();
    this.dropCurrentSocket();
    this.open();
  }

  disconnect(): void {
    this.closedManually = true;
    // Whoever connects again reads what it shows itself.
    this.greeted = false;
    this.cancelRetry();
    this.cancelStability();
    this.dropCurrentSocket();
    this.report("disconnected");
  }

  onEvent(listener: EventListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onStatusChange(listener: StatusListener): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  /**
   * Called at every greeting after the first: the socket was lost and is back. Whatever changed
   * meanwhile may be missing from the events: a daemon that restarted has none of them, and
   * one that did not may have dropped them, or seen nothing while it was stopped.
   */
  onReconnected(listener: ReconnectListener): () => void {
    this.reconnectListeners.add(listener);
    return () => this.reconnectListeners.delete(listener);
  }

  /** Called when a socket closes that was not closed on purpose, before a retry is planned. */
  onLost(listener: () => void): () => void {
    this.lostListeners.add(listener);
    return () => this.lostListeners.delete(listener);
  }

  setWorkspaceSubscription(workspaceId: string | null): void {
    this.activeWorkspaceId = workspaceId;
    this.sendSubscribe();
  }

  reportActiveContext(context: ActiveEditorContext): void {
    this.lastActiveContext = context;
    this.send({ type: "ReportActiveContext", payload: { context } });
  }

  private open(): void {
    if (this.closedManually) return;
    // Held back: whoever lifts the hold connects again.
    if (!this.mayOpen()) return;
    this.report(this.attempt === 0 ? "connecting" : "reconnecting");
    const socket = new WebSocket(this.wsUrl);
    this.ws = socket;
    socket.onopen = () => {
      if (this.ws !== socket) return;
      this.sendSubscribe();
      if (this.lastActiveContext)
        this.send({ type: "ReportActiveContext", payload: { context: this.lastActiveContext } });
    };
    socket.onmessage = (message: MessageEvent) => {
      if (this.ws !== socket || typeof message.data !== "string") return;
      this.receive(message.data);
    };
    socket.onclose = () => {
      if (this.ws !== socket) return;
      this.ws = null;
      this.cancelStability();
      for (const listener of [...this.lostListeners]) listener();
      this.scheduleRetry();
    };
    // An error is always followed by a close, which is where it is handled.
    socket.onerror = () => {};
  }

  private receive(text: string): void {
    let envelope: ServerEventEnvelope;
    try {
      envelope = JSON.parse(text) as ServerEventEnvelope;
    } catch {
      return;
    }
    if (!envelope || typeof envelope !== "object" || !envelope.event || typeof envelope.event !== "object") return;
    if (typeof envelope.seq === "number" && envelope.seq > this.lastSeenSeq) this.lastSeenSeq = envelope.seq;
    let reconnected = false;
    if (envelope.event.type === "Hello") {
      // A daemon that restarted numbers its events from 1 again: its greeting names a
      // sequence below the one seen, and nothing it could replay is what was missed.
      const current = envelope.event.payload?.current_seq;
      if (typeof current === "number" && current < this.lastSeenSeq) this.lastSeenSeq = current;
      reconnected = this.greeted;
      this.greeted = true;
      this.report("connected");
      if (this.stabilityTimer === null) {
        this.stabilityTimer = setTimeout(() => {
          this.stabilityTimer = null;
          this.attempt = 0;
        }, STABLE_AFTER_MS);
      }
    }
    try {
      for (const listener of [...this.listeners]) listener(envelope);
    } catch {
      // A throwing listener ends the delivery of this one frame only.
    }
    if (reconnected) for (const listener of [...this.reconnectListeners]) listener();
  }

  private scheduleRetry(): void {
    if (this.reconnectTimer !== null || this.closedManually) return;
    this.attempt += 1;
    this.report("reconnecting");
    const delay = backoffDelayMs(EVENT_SOCKET_BACKOFF, this.attempt, this.random);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.open();
    }, delay);
  }

  private sendSubscribe(): void {
    this.send({
      type: "Subscribe",
      payload: { workspace_id: this.activeWorkspaceId, since_seq: this.lastSeenSeq > 0 ? this.lastSeenSeq : null },
    });
  }

  private send(message: ClientWsMessage): void {
    const socket = this.ws;
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  private dropCurrentSocket(): void {
    const socket = this.ws;
    this.ws = null;
    if (socket) {
      try {
        socket.close();
      } catch {
        // Already closing.
      }
    }
  }

  private cancelRetry(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private cancelStability(): void {
    if (this.stabilityTimer !== null) clearTimeout(this.stabilityTimer);
    this.stabilityTimer = null;
  }

  private report(status: EventSocketStatus): void {
    for (const listener of [...this.statusListeners]) listener(status);
  }
}
