// The page's one way to reach its host: the desktop shell's window, or a plain browser.

import type { ConnectionConfig } from "../api/connectionConfig";

export type { ConnectionConfig };

export interface LocalHostStatusPayload {
  hostname: string;
  port: number;
  networkMode: string;
  token: string;
  tailscaleIp: string | null;
  tailscaleDns: string | null;
  lanIp: string | null;
}

export interface TailscalePeerPayload {
  hostname: string;
  dnsName: string | null;
  tailscaleIp: string;
  os: string | null;
  daemonVersion: string;
  networkMode: string;
  port: number;
  sameUser: boolean;
}

export interface UpdateCheckResult {
  status: "available" | "dev_build" | "up_to_date";
  currentVersion: string;
  currentBuild?: number;
  latestVersion?: string;
  latestBuild?: number;
  notes?: string;
  message?: string;
}

export interface TerminalWindowRequest {
  workspaceId: string;
  sessionId?: string;
  workspaceName?: string;
  isDark: boolean;
}

export interface CloseTerminalWindowRequest {
  workspaceId?: string;
  sessionId?: string;
}

export interface TerminalWindowEvent {
  type: "target" | "dock" | "closed";
  workspaceId: string | null;
  sessionId: string | null;
}

/** Keys typed for a terminal, as its shell is to get them: keys, or a paste. */
export interface TypedKeys {
  data: string;
  paste: boolean;
}

export type ResolvedTheme = "light" | "dark";
export type AppearanceMode = "system" | "light" | "dark";
export type Unsubscribe = () => void;

export interface Bridge {
  readonly kind: "desktop-shell" | "web-remote";
  readonly titlebarLeftInsetPx: number;
  readonly titlebarRightInsetPx: number;
  /** This computer's daemon (in the desktop, started when none runs); `retryNow`: the user
   * asked, so a start the desktop would hold back a while comes at once. */
  getConnectionConfig(options?: { retryNow?: boolean }): Promise<ConnectionConfig>;
  getLocalHostStatus?(): Promise<LocalHostStatusPayload>;
  setLocalHostNetworkMode?(mode: string): Promise<LocalHostStatusPayload>;
  discoverTailscalePeers?(): Promise<TailscalePeerPayload[]>;
  openRemoteTunnel?(targetUrl: string): Promise<string>;
  setAppearanceMode(mode: AppearanceMode): Promise<ResolvedTheme>;
  onSystemThemeChanged(callback: (theme: ResolvedTheme) => void): Unsubscribe;
  setLiquidGlass(enabled: boolean, isDark: boolean): Promise<void>;
  pickWorkspaceDirectory?(): Promise<string | null>;
  onMenuCommand(callback: (id: string) => void): Unsubscribe;
  checkForUpdates?(): Promise<UpdateCheckResult>;
  installUpdate?(): Promise<void>;
  openTerminalWindow?(request: TerminalWindowRequest): Promise<void>;
  closeTerminalWindow?(request?: CloseTerminalWindowRequest): Promise<void>;
  onTerminalWindowEvent?(callback: (event: TerminalWindowEvent) => void): Unsubscribe;
  /** The main page hands the terminal window the keys typed for it before the desktop sent them
   * there (null: it dropped them); the terminal window's page hears them before those keys. */
  handTypedKeys?(typed: TypedKeys[] | null): Promise<void>;
  onTypedKeys?(callback: (typed: TypedKeys[] | null) => void): Unsubscribe;
  /** Whether the system's screen reader runs (the desktop only). */
  getScreenReaderEnabled?(): Promise<boolean>;
  onScreenReaderChanged?(callback: (enabled: boolean) => void): Unsubscribe;
  /** The desktop is about to close the window: the page answers with the files it holds
   * unsaved edits of (none: close), and the desktop asks the user about those. */
  onCloseRequested?(callback: () => void): Unsubscribe;
  answerCloseRequest?(unsaved: string[]): Promise<void>;
  /** The user chose Save All: the page saves and answers with why it could not (null: all saved). */
  onSaveAllRequested?(callback: () => void): Unsubscribe;
  answerSaveAll?(failure: string | null): Promise<void>;
}
