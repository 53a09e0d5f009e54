import type { ConnectionConfig } from "../api/connectionConfig";
import type { EventSocketStatus } from "../api/eventStream";
import { backoffBaseMs, type Backoff } from "../api/retryBackoff";
import { failureText } from "./startupConnection";

/**
 * While the daemon stays out of reach it is checked for again after 1 s, then every 2 s: a
 * check costs a refused connection, and the desktop, not the page, spaces out the starts, so
 * a start it holds back comes within 2 s of the time its refusal names.
 */
export const REVIVAL_BACKOFF: Backoff = { firstMs: 1000, maxMs: 2000, jitterMs: 0 };

export interface RevivalDeps {
  /** Makes sure this computer's daemon runs (the desktop reuses or starts one); rejects with why it cannot.
   * `retryNow`: the user asked, so a start the desktop holds back comes at once. */
  ensureDaemon: (retryNow: boolean) => Promise<ConnectionConfig>;
  /** Takes the daemon the desktop named and opens the event socket to it at once. */
  reconnect: (config: ConnectionConfig) => void;
  /** Whether the page is on this computer's daemon, not on a remote one. */
  isLocal: () => boolean;
  /** Why the daemon cannot run, for the page to show; null once that no longer holds. */
  report: (failure: string | null) => void;
}

/**
 * Brings the local daemon back when the page loses it: as soon as the event socket drops,
 * the desktop is asked to make sure a daemon runs (it refuses another program on the port),
 * and the socket opens again, to the daemon the desktop named, once it does.
 * Until the socket is back the check repeats; the desktop itself spaces out the starts of a
 * daemon that keeps ending, and its refusal is what the page shows.
 */
export class LocalDaemonRevival {
  private active = false;
  private checking = false;
  /** The user's Retry came while a check was under way: one more follows it at once. */
  private retryAfterCheck = false;
  private attempt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: RevivalDeps) {}

  onStatus(status: EventSocketStatus): void {
    if (status === "connected" || status === "disconnected") this.stop();
    else if (status === "reconnecting" && !this.active && this.deps.isLocal()) this.start();
  }

  /** Checks at once (the page's Retry). */
  retryNow(): void {
    this.cancelTimer();
    this.start(true);
  }

  dispose(): void {
    this.active = false;
    this.cancelTimer();
  }

  private start(retryNow = false): void {
    this.active = true;
    this.attempt = 0;
    void this.check(retryNow);
  }

  private stop(): void {
    const wasActive = this.active;
    this.active = false;
    this.cancelTimer();
    if (wasActive) this.deps.report(null);
  }

  private async check(retryNow = false): Promise<void> {
    if (this.checking) {
      if (retryNow) this.retryAfterCheck = true;
      return;
    }
    this.checking = true;
    let failure: string | null = null;
    let named: ConnectionConfig | null = null;
    try {
      named = await this.deps.ensureDaemon(retryNow);
    } catch (reason) {
      failure = failureText(reason);
    } finally {
      this.checking = false;
    }
    if (!this.active) return;
    this.deps.report(failure);
    if (named !== null) this.deps.reconnect(named);
    this.cancelTimer();
    if (this.retryAfterCheck) {
      this.retryAfterCheck = false;
      if (failure !== null) return void this.check(true);
    }
    this.timer = setTimeout(
      () => {
        this.timer = null;
        void this.check();
      },
      backoffBaseMs(REVIVAL_BACKOFF, this.attempt++),
    );
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
