// The application store's members and actions, grouped by the slice that owns them.
import type { EventSocketStatus } from "../../api/eventStream";
import type {
  CommitDetail,
  CommitGraphResp,
  DiscoveredProject,
  FileDiffPayload,
  FileTreeNode,
  GitRefOption,
  GitStatusSummary,
  GitWorktreeEntry,
  HostInfoResp,
  ReviewNote,
  ReviewOverview,
  ServerEventEnvelope,
  UiNavigatePayload,
  WorkspaceInfo,
} from "../../api/wire";
import type { ConnectionConfig } from "../../bridge/bridge";
import type { ReviewActions } from "../review/reviewActions";
import type { LoadFailureData } from "./loadRule";
import type { Toast, ToastInput } from "../toast";

export type Mode = "code" | "review" | "git";
export type SidebarTab = "files" | "git";
export type PaletteMode = "closed" | "files" | "search" | "commands";
export type ReviewGrouping = "module" | "category" | "recent";
export type ReviewDiffLayout = "split" | "inline";

export interface ReviewRevealTarget {
  path: string;
  line: number;
  nonce: number;
}

export interface ConnectionOptions {
  isRemote?: boolean;
  hostLabel?: string;
  /** Called once the workspace list is in: the page can be shown, each part as its answer comes. */
  onListed?(): void;
}

export interface ConnectionData {
  workspaces: WorkspaceInfo[];
  /** The connection's workspace list has been read (and the workspace it opens chosen). */
  workspacesListed: boolean;
  activeWorkspaceId: string | null;
  wsStatus: EventSocketStatus;
  loading: boolean;
  error: string | null;
  authRequired: boolean;
  isRemoteConnection: boolean;
  connectedHostName: string | null;
  connectedBaseUrl: string;
  hostInfo: HostInfoResp | null;
  discoveredProjects: DiscoveredProject[];
}

export interface ConnectionActions {
  bootstrap(options?: ConnectionOptions): Promise<void>;
  /** Each way to another workspace or daemon asks the page's guard first: false when refused. */
  switchDaemonConnection(connection: ConnectionConfig, options: ConnectionOptions): Promise<boolean>;
  refreshDiscoveredProjects(): Promise<void>;
  selectWorkspace(workspaceId: string): Promise<boolean>;
  openWorkspaceByPath(rootPath: string): Promise<void>;
  removeWorkspace(workspaceId: string): Promise<boolean>;
  reloadAfterReconnection(): Promise<void>;
  handleWsEvent(envelope: ServerEventEnvelope): void;
  applyUiNavigate(payload: UiNavigatePayload): Promise<void>;
  setWsStatus(status: EventSocketStatus): void;
}

export interface WorkspaceDataData {
  includeHiddenFiles: boolean;
  tree: FileTreeNode[];
  flatFiles: string[];
  gitStatus: GitStatusSummary | null;
  compareRefs: GitRefOption[];
  worktrees: GitWorktreeEntry[];
}

export interface WorkspaceDataActions {
  refreshWorkspaceData(options?: { includeGraph: boolean }): Promise<void>;
  refreshFileTree(): Promise<void>;
  /** `fromEvent`: asked by the daemon's GitStateChanged (the ReviewStateChanged sent with it joins). */
  refreshGitAndReview(options?: { fromEvent: boolean }): Promise<void>;
  /**
   * Sends the page's own change of git's state (stage, unstage, discard, commit, a hunk action):
   * the workspace's git and review reloads wait until it is answered, and the daemon's events
   * announcing it reload nothing. The caller reads the result with `refreshGitAndReview` once
   * it is answered: one read of each kind per change.
   */
  ownGitWrite<T>(send: () => Promise<T>): Promise<T>;
  /** After the daemon's ReviewStateChanged: the overview, the shown diff and the counts that follow them. */
  refreshReview(): Promise<void>;
  setIncludeHiddenFiles(flag: boolean): Promise<void>;
}

export interface ReviewData {
  reviewBaseline: string;
  reviewNotes: ReviewNote[];
  reviewOverview: ReviewOverview | null;
  reviewSelectedPath: string | null;
  reviewHideReviewed: boolean;
  reviewGrouping: ReviewGrouping;
  reviewDiffLayout: ReviewDiffLayout;
  reviewRevealTarget: ReviewRevealTarget | null;
  activeReviewDiff: FileDiffPayload | null;
  /** The file whose review diff holds an edit not yet saved; kept shown when it leaves the overview. */
  reviewUnsavedEditPath: string | null;
  /** The file a review note being written (and not yet saved) is on. */
  reviewNoteDraftPath: string | null;
}

export interface ReviewSliceActions extends ReviewActions {
  refreshReviewNotes(): Promise<void>;
  setReviewBaseline(ref: string): Promise<void>;
  selectReviewFile(path: string | null): Promise<void>;
  /** The user's (or an agent's) choice of another file: asks the page's guard first; false when refused. */
  goToReviewFile(path: string, by?: "user" | "agent"): Promise<boolean>;
  setReviewHideReviewed(flag: boolean): void;
  setReviewGrouping(grouping: ReviewGrouping): void;
  setReviewDiffLayout(layout: ReviewDiffLayout): void;
  setReviewUnsavedEdit(path: string | null): void;
  setReviewNoteDraft(path: string | null): void;
}

export interface CommitGraphData {
  commitGraph: CommitGraphResp | null;
  selectedCommitSha: string | null;
  selectedCommitDetail: CommitDetail | null;
  selectedCommitFilePath: string | null;
  selectedCommitFileDiff: FileDiffPayload | null;
}

export interface CommitGraphActions {
  loadCommitGraph(): Promise<void>;
  selectCommit(sha: string | null): Promise<void>;
  selectCommitFile(path: string | null): Promise<void>;
}

export interface ChromeData {
  mode: Mode;
  sidebarVisible: boolean;
  sidebarWidth: number;
  sidebarTab: SidebarTab;
  paletteMode: PaletteMode;
  workspaceSwitcherOpen: boolean;
  toasts: Toast[];
  remotePathModalOpen: boolean;
  remoteHostModalOpen: boolean;
  mcpModalOpen: boolean;
}

export interface ChromeActions {
  pushToast(toast: ToastInput): void;
  dismissToast(id: string): void;
  /** Copies the text the toast offers, and lets the toast go once it is copied. */
  copyToastText(id: string): Promise<void>;
  setMode(mode: Mode): void;
  toggleSidebar(): void;
  setSidebarWidth(px: number): void;
  setSidebarTab(tab: SidebarTab): void;
  setPaletteMode(mode: PaletteMode): void;
  setWorkspaceSwitcherOpen(flag: boolean): void;
  setRemotePathModalOpen(flag: boolean): void;
  setRemoteHostModalOpen(flag: boolean): void;
  setMcpModalOpen(flag: boolean): void;
}

export type AppData = ConnectionData & WorkspaceDataData & ReviewData & CommitGraphData & LoadFailureData & ChromeData;
export type AppActions = ConnectionActions &
  WorkspaceDataActions &
  ReviewSliceActions &
  CommitGraphActions &
  ChromeActions;
export type AppState = AppData & AppActions;

export type SetAppState = (partial: Partial<AppState>) => void;
export type GetAppState = () => AppState;
