import { create } from "zustand";
import { isApiError } from "../api/apiError";
import { daemonClient } from "../api/daemonClient";
import type { EventSocketStatus } from "../api/eventStream";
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
} from "../api/wire";
import type { ConnectionConfig } from "../bridge/bridge";
import { registerEditorFailureReporter, useEditorStore } from "./editorStore";
import { useTerminalStore } from "./terminalStore";
import { makeToastId, TOAST_LIFETIME_MS, type Toast, type ToastInput } from "./toast";
import { readRememberedWorkspace, rememberWorkspace } from "./workspaceSelection";
import { createReviewActions, type ReviewActions } from "../review/reviewActions";
import { isStillWanted, reviewDiffTarget } from "../review/reviewDiffTarget";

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
}

export const SIDEBAR_MIN_PX = 200;
export const SIDEBAR_MAX_PX = 460;
export const GRAPH_PAGE_ROWS = 300;
const EMPTY_GRAPH: CommitGraphResp = { nodes: [], max_lanes: 0 };

export interface AppData {
  workspaces: WorkspaceInfo[];
  activeWorkspaceId: string | null;
  mode: Mode;
  sidebarVisible: boolean;
  sidebarWidth: number;
  sidebarTab: SidebarTab;
  includeHiddenFiles: boolean;
  paletteMode: PaletteMode;
  workspaceSwitcherOpen: boolean;
  wsStatus: EventSocketStatus;
  tree: FileTreeNode[];
  flatFiles: string[];
  gitStatus: GitStatusSummary | null;
  reviewBaseline: string;
  compareRefs: GitRefOption[];
  worktrees: GitWorktreeEntry[];
  reviewNotes: ReviewNote[];
  reviewOverview: ReviewOverview | null;
  reviewSelectedPath: string | null;
  reviewHideReviewed: boolean;
  reviewGrouping: ReviewGrouping;
  reviewDiffLayout: ReviewDiffLayout;
  reviewRevealTarget: ReviewRevealTarget | null;
  activeReviewDiff: FileDiffPayload | null;
  commitGraph: CommitGraphResp | null;
  selectedCommitSha: string | null;
  selectedCommitDetail: CommitDetail | null;
  selectedCommitFilePath: string | null;
  selectedCommitFileDiff: FileDiffPayload | null;
  loading: boolean;
  error: string | null;
  authRequired: boolean;
  toasts: Toast[];
  remotePathModalOpen: boolean;
  remoteHostModalOpen: boolean;
  mcpModalOpen: boolean;
  isRemoteConnection: boolean;
  connectedHostName: string | null;
  connectedBaseUrl: string;
  hostInfo: HostInfoResp | null;
  discoveredProjects: DiscoveredProject[];
}

export interface AppActions extends ReviewActions {
  bootstrap(options?: ConnectionOptions): Promise<void>;
  switchDaemonConnection(connection: ConnectionConfig, options: ConnectionOptions): Promise<void>;
  refreshDiscoveredProjects(): Promise<void>;
  selectWorkspace(workspaceId: string): Promise<void>;
  openWorkspaceByPath(rootPath: string): Promise<void>;
  removeWorkspace(workspaceId: string): Promise<void>;
  refreshWorkspaceData(options?: { includeGraph: boolean }): Promise<void>;
  refreshFileTree(): Promise<void>;
  refreshGitAndReview(): Promise<void>;
  refreshReviewNotes(): Promise<void>;
  reloadAfterDaemonRestart(): Promise<void>;
  setReviewBaseline(ref: string): Promise<void>;
  selectReviewFile(path: string | null): Promise<void>;
  loadCommitGraph(): Promise<void>;
  selectCommit(sha: string | null): Promise<void>;
  selectCommitFile(path: string | null): Promise<void>;
  handleWsEvent(envelope: ServerEventEnvelope): void;
  applyUiNavigate(payload: UiNavigatePayload): Promise<void>;
  pushToast(toast: ToastInput): void;
  dismissToast(id: string): void;
  setMode(mode: Mode): void;
  toggleSidebar(): void;
  setSidebarWidth(px: number): void;
  setSidebarTab(tab: SidebarTab): void;
  setIncludeHiddenFiles(flag: boolean): Promise<void>;
  setPaletteMode(mode: PaletteMode): void;
  setWorkspaceSwitcherOpen(flag: boolean): void;
  setRemotePathModalOpen(flag: boolean): void;
  setRemoteHostModalOpen(flag: boolean): void;
  setMcpModalOpen(flag: boolean): void;
  setReviewHideReviewed(flag: boolean): void;
  setReviewGrouping(grouping: ReviewGrouping): void;
  setReviewDiffLayout(layout: ReviewDiffLayout): void;
  setWsStatus(status: EventSocketStatus): void;
}

export type AppState = AppData & AppActions;

function initialDiffLayout(): ReviewDiffLayout {
  return typeof window !== "undefined" && window.innerWidth < 960 ? "inline" : "split";
}

// Members that describe one workspace and go when another one is chosen.
const WORKSPACE_SELECTION_RESET = {
  reviewBaseline: "HEAD",
  compareRefs: [] as GitRefOption[],
  worktrees: [] as GitWorktreeEntry[],
  reviewNotes: [] as ReviewNote[],
  reviewSelectedPath: null,
  reviewRevealTarget: null,
  activeReviewDiff: null,
  commitGraph: null,
  selectedCommitSha: null,
  selectedCommitDetail: null,
  selectedCommitFilePath: null,
  selectedCommitFileDiff: null,
};

export function initialAppData(): AppData {
  return {
    workspaces: [],
    activeWorkspaceId: null,
    mode: "code",
    sidebarVisible: true,
    sidebarWidth: 268,
    sidebarTab: "files",
    includeHiddenFiles: false,
    paletteMode: "closed",
    workspaceSwitcherOpen: false,
    wsStatus: "disconnected",
    tree: [],
    flatFiles: [],
    gitStatus: null,
    ...WORKSPACE_SELECTION_RESET,
    reviewOverview: null,
    reviewHideReviewed: false,
    reviewGrouping: "module",
    reviewDiffLayout: initialDiffLayout(),
    loading: false,
    error: null,
    authRequired: false,
    toasts: [],
    remotePathModalOpen: false,
    remoteHostModalOpen: false,
    mcpModalOpen: false,
    isRemoteConnection: false,
    connectedHostName: null,
    connectedBaseUrl: "",
    hostInfo: null,
    discoveredProjects: [],
  };
}

const orEmpty = <T>(promise: Promise<T[]>): Promise<T[]> => promise.catch(() => [] as T[]);
const orNull = <T>(promise: Promise<T>): Promise<T | null> => promise.catch(() => null);
const messageOf = (failure: unknown): string | null =>
  failure instanceof Error && failure.message !== "" ? failure.message : null;
const stripOneSlash = (url: string) => (url.endsWith("/") ? url.slice(0, -1) : url);

export const useAppStore = create<AppState>()((set, get) => {
  /** The first file to review: the kept selection, else the first not yet reviewed. */
  async function applyReviewFileChoice(overview: ReviewOverview): Promise<void> {
    const selected = get().reviewSelectedPath;
    if (selected && overview.files.some((f) => f.path === selected)) {
      await get().selectReviewFile(selected);
    } else if (overview.files.length > 0) {
      const firstOpen = overview.files.find((f) => f.review_state !== "Reviewed") ?? overview.files[0];
      await get().selectReviewFile(firstOpen.path);
    } else {
      set({ reviewSelectedPath: null, activeReviewDiff: null });
    }
  }

  return {
    ...initialAppData(),

    ...createReviewActions({
      client: daemonClient,
      get,
      set,
      refreshGitAndReview: () => get().refreshGitAndReview(),
      selectReviewFile: (path) => get().selectReviewFile(path),
      pushToast: (toast) => get().pushToast(toast),
      dismissToast: (id) => get().dismissToast(id),
      handleExternalFileChange: async (workspaceId, path, diskHash) =>
        useEditorStore.getState().handleExternalFileChange(workspaceId, path, diskHash),
      reloadFromDisk: (workspaceId, path) => useEditorStore.getState().reloadFromDisk(workspaceId, path),
      writeClipboard: (text) => navigator.clipboard.writeText(text),
      confirm: (question) => window.confirm(question),
    }),

    bootstrap: async (options) => {
      const { baseUrl } = daemonClient.getConnectionInfo();
      set({
        loading: true,
        error: null,
        authRequired: false,
        connectedBaseUrl: baseUrl,
        ...(options?.isRemote !== undefined ? { isRemoteConnection: options.isRemote } : {}),
        ...(options?.hostLabel !== undefined ? { connectedHostName: options.hostLabel } : {}),
      });
      try {
        const [workspaces, hostInfo, discoveredProjects] = await Promise.all([
          daemonClient.listWorkspaces(),
          orNull(daemonClient.getHostInfo()),
          orEmpty(daemonClient.discoverWorkspaces()),
        ]);
        const remembered = readRememberedWorkspace(baseUrl);
        const chosen =
          remembered.find((id) => workspaces.some((w) => w.id === id)) ?? (workspaces.length > 0 ? workspaces[0].id : null);
        set({
          workspaces,
          activeWorkspaceId: chosen,
          hostInfo,
          discoveredProjects,
          loading: false,
          authRequired: false,
          connectedHostName: hostInfo?.hostname || options?.hostLabel || get().connectedHostName,
        });
        if (chosen) {
          daemonClient.setWorkspaceSubscription(chosen);
          void useTerminalStore.getState().syncWorkspaceTerminals(chosen);
          await get().refreshWorkspaceData({ includeGraph: true });
        }
      } catch (failure) {
        set({
          loading: false,
          authRequired: isApiError(failure) && failure.status === 401,
          error: messageOf(failure) ?? "Failed connecting to lurvik-daemon",
        });
      }
    },

    switchDaemonConnection: async (connection, options) => {
      daemonClient.disconnectWs();
      useEditorStore.getState().resetAll();
      useTerminalStore.getState().resetAll();
      set({
        ...WORKSPACE_SELECTION_RESET,
        workspaces: [],
        activeWorkspaceId: null,
        tree: [],
        flatFiles: [],
        gitStatus: null,
        reviewOverview: null,
        hostInfo: null,
        discoveredProjects: [],
        isRemoteConnection: options.isRemote ?? false,
        connectedHostName: options.hostLabel ?? null,
        connectedBaseUrl: stripOneSlash(connection.displayBaseUrl ?? connection.baseUrl),
        authRequired: false,
        error: null,
      });
      daemonClient.configure(connection);
      daemonClient.connectWs();
      await get().bootstrap(options);
    },

    refreshDiscoveredProjects: async () => {
      try {
        set({ discoveredProjects: await daemonClient.discoverWorkspaces() });
      } catch {
        // Discovery only enriches the welcome screen.
      }
    },

    selectWorkspace: async (workspaceId) => {
      rememberWorkspace(get().connectedBaseUrl, workspaceId);
      set({ activeWorkspaceId: workspaceId, ...WORKSPACE_SELECTION_RESET });
      daemonClient.setWorkspaceSubscription(workspaceId);
      void useTerminalStore.getState().syncWorkspaceTerminals(workspaceId);
      await get().refreshWorkspaceData({ includeGraph: true });
    },

    openWorkspaceByPath: async (rootPath) => {
      try {
        const created = await daemonClient.createWorkspace({ root_path: rootPath });
        set({ workspaces: await daemonClient.listWorkspaces() });
        await get().selectWorkspace(created.id);
      } catch (failure) {
        get().pushToast({ kind: "error", message: messageOf(failure) ?? "Unable to open workspace" });
      }
    },

    removeWorkspace: async (workspaceId) => {
      await daemonClient.deleteWorkspace(workspaceId);
      const workspaces = await daemonClient.listWorkspaces();
      const active = get().activeWorkspaceId;
      const next = active === workspaceId ? (workspaces[0]?.id ?? null) : active;
      set({ workspaces, activeWorkspaceId: next });
      if (next) {
        await get().selectWorkspace(next);
        return;
      }
      set({
        ...WORKSPACE_SELECTION_RESET,
        reviewBaseline: get().reviewBaseline,
        tree: [],
        flatFiles: [],
        gitStatus: null,
        reviewOverview: null,
      });
      void get().refreshDiscoveredProjects();
    },

    refreshWorkspaceData: async (options) => {
      const { activeWorkspaceId: id, includeHiddenFiles, reviewBaseline } = get();
      if (!id) return;
      const [tree, flatFiles, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes, discoveredProjects] =
        await Promise.all([
          daemonClient.getFileTree(id, includeHiddenFiles),
          daemonClient.listFlatFiles(id),
          daemonClient.getGitStatus(id),
          daemonClient.getReviewOverview(id, reviewBaseline),
          daemonClient.listWorkspaces(),
          orEmpty(daemonClient.getGitRefs(id)),
          orEmpty(daemonClient.getGitWorktrees(id)),
          orEmpty(daemonClient.listReviewNotes(id)),
          orEmpty(daemonClient.discoverWorkspaces()),
        ]);
      set({ tree, flatFiles, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes, discoveredProjects });
      await applyReviewFileChoice(reviewOverview);
      if (options?.includeGraph || get().mode === "git") await get().loadCommitGraph();
    },

    refreshFileTree: async () => {
      const { activeWorkspaceId: id, includeHiddenFiles } = get();
      if (!id) return;
      const [tree, flatFiles] = await Promise.all([daemonClient.getFileTree(id, includeHiddenFiles), daemonClient.listFlatFiles(id)]);
      set({ tree, flatFiles });
    },

    refreshGitAndReview: async () => {
      const { activeWorkspaceId: id, includeHiddenFiles, reviewBaseline } = get();
      if (!id) return;
      const [tree, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes] = await Promise.all([
        daemonClient.getFileTree(id, includeHiddenFiles),
        daemonClient.getGitStatus(id),
        daemonClient.getReviewOverview(id, reviewBaseline),
        daemonClient.listWorkspaces(),
        orEmpty(daemonClient.getGitRefs(id)),
        orEmpty(daemonClient.getGitWorktrees(id)),
        orEmpty(daemonClient.listReviewNotes(id)),
      ]);
      set({ tree, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes });
      const selected = get().reviewSelectedPath;
      if (selected && reviewOverview.files.some((f) => f.path === selected)) {
        const target = { workspaceId: id, baseline: reviewBaseline, path: selected };
        const diff = await daemonClient.getGitDiff(id, selected, { scope: "head", baseline: reviewBaseline });
        if (isStillWanted(target, get())) set({ activeReviewDiff: diff });
      } else if (reviewOverview.files.length > 0) {
        await get().selectReviewFile(reviewOverview.files[0].path);
      } else {
        set({ reviewSelectedPath: null, activeReviewDiff: null });
      }
      if (get().mode === "git") await get().loadCommitGraph();
    },

    refreshReviewNotes: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      try {
        const notes = await daemonClient.listReviewNotes(id);
        if (get().activeWorkspaceId === id) set({ reviewNotes: notes });
      } catch {
        // Notes keep their values.
      }
    },

    // A daemon that restarted numbers its events afresh and has none of the old ones to
    // replay, so whatever changed meanwhile is read anew.
    reloadAfterDaemonRestart: async () => {
      if (get().activeWorkspaceId) {
        await get().refreshWorkspaceData({ includeGraph: get().commitGraph !== null });
        return;
      }
      const workspaces = await daemonClient.listWorkspaces();
      set({ workspaces });
      if (workspaces.length > 0) await get().selectWorkspace(workspaces[0].id);
    },

    setReviewBaseline: async (ref) => {
      set({ reviewBaseline: ref, reviewRevealTarget: null });
      const id = get().activeWorkspaceId;
      if (!id) return;
      try {
        const overview = await daemonClient.getReviewOverview(id, ref);
        set({ reviewOverview: overview });
        await applyReviewFileChoice(overview);
      } catch (failure) {
        get().pushToast({ kind: "error", message: messageOf(failure) ?? `Failed loading diff vs ${ref}` });
      }
    },

    selectReviewFile: async (path) => {
      set({ reviewSelectedPath: path });
      const { activeWorkspaceId: id, reviewBaseline } = get();
      if (!id || !path) {
        set({ activeReviewDiff: null });
        return;
      }
      // Dropped when the user moved to another workspace, baseline or file meanwhile.
      const target = reviewDiffTarget(get())!;
      try {
        const diff = await daemonClient.getGitDiff(id, path, { scope: "head", baseline: reviewBaseline });
        if (isStillWanted(target, get())) set({ activeReviewDiff: diff });
      } catch {
        if (isStillWanted(target, get())) set({ activeReviewDiff: null });
      }
    },

    loadCommitGraph: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      let graph: CommitGraphResp;
      try {
        graph = await daemonClient.getCommitGraph(id, GRAPH_PAGE_ROWS, 0);
      } catch {
        set({ commitGraph: EMPTY_GRAPH });
        return;
      }
      set({ commitGraph: graph });
      if (get().selectedCommitSha === null && graph.nodes.length > 0) await get().selectCommit(graph.nodes[0].sha);
    },

    selectCommit: async (sha) => {
      set({ selectedCommitSha: sha, selectedCommitDetail: null, selectedCommitFilePath: null, selectedCommitFileDiff: null });
      const id = get().activeWorkspaceId;
      if (!id || !sha) return;
      try {
        const detail = await daemonClient.getCommitDetail(id, sha);
        if (get().selectedCommitSha !== sha) return;
        set({ selectedCommitDetail: detail });
        if (detail.files.length > 0) await get().selectCommitFile(detail.files[0].path);
      } catch {
        // The detail stays empty.
      }
    },

    selectCommitFile: async (path) => {
      set({ selectedCommitFilePath: path, selectedCommitFileDiff: null });
      const { activeWorkspaceId: id, selectedCommitSha: sha } = get();
      if (!id || !sha || !path) return;
      const current = () => get().selectedCommitSha === sha && get().selectedCommitFilePath === path;
      try {
        const diff = await daemonClient.getGitDiff(id, path, { commitSha: sha });
        if (current()) set({ selectedCommitFileDiff: diff });
      } catch {
        if (current()) set({ selectedCommitFileDiff: null });
      }
    },

    handleWsEvent: (envelope) => {
      const event = envelope.event;
      if (event.type === "UiNavigate") {
        void get().applyUiNavigate(event.payload).catch(() => {});
        return;
      }
      const active = get().activeWorkspaceId;
      if (envelope.workspace_id && active && envelope.workspace_id !== active) return;
      const quietly = (work: Promise<void>) => void work.catch(() => {});
      switch (event.type) {
        case "FsChanged":
          quietly(get().refreshFileTree());
          break;
        case "FileExternalModified":
          if (active) useEditorStore.getState().handleExternalFileChange(active, event.payload.path, event.payload.disk_hash);
          break;
        case "GitStateChanged":
        case "ReviewStateChanged":
          quietly(get().refreshGitAndReview());
          break;
        case "ReviewNotesChanged":
          quietly(get().refreshReviewNotes());
          break;
        case "TerminalUpdated":
        case "TerminalRemoved":
          useTerminalStore.getState().handleTerminalEvent(envelope.workspace_id, event);
          break;
        default:
          break;
      }
    },

    applyUiNavigate: async ({ workspace_id, mode, file_path, line, baseline_ref }) => {
      if (workspace_id && workspace_id !== get().activeWorkspaceId) {
        if (!get().workspaces.some((w) => w.id === workspace_id)) set({ workspaces: await daemonClient.listWorkspaces() });
        await get().selectWorkspace(workspace_id);
      }
      const target: Mode = mode === "review" ? "review" : mode === "git" ? "git" : "code";
      get().setMode(target);
      if (target === "review") {
        if (baseline_ref && baseline_ref !== get().reviewBaseline) await get().setReviewBaseline(baseline_ref);
        if (file_path) {
          await get().selectReviewFile(file_path);
          if (line != null && line >= 1) set({ reviewRevealTarget: { path: file_path, line, nonce: Date.now() } });
        }
      } else if (target === "code" && file_path && workspace_id) {
        await useEditorStore.getState().openFile(workspace_id, file_path, line != null ? { line } : undefined);
      }
    },

    pushToast: (toast) => {
      const id = makeToastId();
      const entry: Toast = { id, kind: toast.kind, message: toast.message, ...(toast.undo ? { undo: toast.undo } : {}) };
      set({ toasts: [...get().toasts.slice(-3), entry] });
      if (toast.kind !== "undo") setTimeout(() => get().dismissToast(id), TOAST_LIFETIME_MS);
    },

    dismissToast: (id) => {
      const toasts = get().toasts;
      if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
    },

    setMode: (mode) => {
      set({ mode });
      if (mode === "git" && get().commitGraph === null) void get().loadCommitGraph();
    },
    toggleSidebar: () => set({ sidebarVisible: !get().sidebarVisible }),
    setSidebarWidth: (px) => set({ sidebarWidth: Math.min(SIDEBAR_MAX_PX, Math.max(SIDEBAR_MIN_PX, px)) }),
    setSidebarTab: (tab) => set({ sidebarTab: tab, sidebarVisible: true }),
    setIncludeHiddenFiles: async (flag) => {
      set({ includeHiddenFiles: flag });
      await get().refreshFileTree();
    },
    setPaletteMode: (mode) => set({ paletteMode: mode }),
    setWorkspaceSwitcherOpen: (flag) => set({ workspaceSwitcherOpen: flag }),
    setRemotePathModalOpen: (flag) => set({ remotePathModalOpen: flag }),
    setRemoteHostModalOpen: (flag) => set({ remoteHostModalOpen: flag }),
    setMcpModalOpen: (flag) => set({ mcpModalOpen: flag }),
    setReviewHideReviewed: (flag) => set({ reviewHideReviewed: flag }),
    setReviewGrouping: (grouping) => set({ reviewGrouping: grouping }),
    setReviewDiffLayout: (layout) => set({ reviewDiffLayout: layout }),
    setWsStatus: (status) => set({ wsStatus: status }),
  };
});

registerEditorFailureReporter((message) => useAppStore.getState().pushToast({ kind: "error", message }));
