// What the application store uses of the daemon, the other stores and the page; the page
// hands in the real ones, tests hand in fakes.
import type { DaemonClient } from "../../api/daemonClient";
import type { ServerEvent } from "../../api/wire";
import type { ReviewActionClient } from "../review/reviewActions";
import type { Leave } from "../leaveRule";

export type AppDaemonClient = ReviewActionClient &
  Pick<
    DaemonClient,
    | "getConnectionInfo"
    | "configure"
    | "connectWs"
    | "disconnectWs"
    | "setWorkspaceSubscription"
    | "getHostInfo"
    | "discoverWorkspaces"
    | "createWorkspace"
    | "deleteWorkspace"
    | "listFlatFiles"
    | "getGitStatus"
    | "getGitRefs"
    | "getGitWorktrees"
    | "getReviewOverview"
    | "getCommitGraph"
    | "getCommitDetail"
    | "getGitDiff"
    | "listWorkspaces"
    | "getFileTree"
  >;

export interface EditorStoreLink {
  openFile(workspaceId: string, path: string, options?: { line?: number; by?: "user" | "agent" }): Promise<void>;
  handleExternalFileChange(workspaceId: string, path: string, diskHash: string): Promise<void>;
  rereadOpenFiles(): Promise<void>;
  resetAll(): void;
}

export interface TerminalStoreLink {
  syncWorkspaceTerminals(ws: string): Promise<void>;
  /** The page now shows the workspace: its terminals are listed, and one started where the open drawer needs it. */
  showWorkspace(ws: string): Promise<void>;
  handleTerminalEvent(ws: string | null | undefined, event: ServerEvent): void;
  resetAll(): void;
}

export interface AppStoreDeps {
  client: AppDaemonClient;
  editor: EditorStoreLink;
  terminals: TerminalStoreLink;
  writeClipboard(text: string): Promise<void>;
  /** The page's guard: whether the way out may drop what it would of the unsaved text (asked). */
  mayLeave(leave: Leave): boolean;
  setTimer(run: () => void, ms: number): void;
}
