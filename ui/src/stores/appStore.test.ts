import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/apiError";
import { daemonClient } from "../api/daemonClient";
import type {
  CommitDetail,
  CommitGraphResp,
  FileTreeNode,
  ReviewOverview,
  ServerEventEnvelope,
  WorkspaceInfo,
} from "../api/wire";
import { envelope } from "../test/fakeWebSocket";
import { initialAppData, useAppStore } from "./appStore";
import { useEditorStore } from "./editorStore";
import { useTerminalStore } from "./pageStores";
import { ACTIVE_WORKSPACE_KEY } from "./workspaceSelection";

function workspace(id: string): WorkspaceInfo {
  return {
    id,
    name: id,
    root_path: `/r/${id}`,
    is_git_repo: true,
    current_branch: "main",
    unreviewed_files: 0,
    changed_files: 0,
    last_opened_ms: 0,
  };
}

const OVERVIEW: ReviewOverview = {
  baseline_ref: "HEAD",
  total_files: 0,
  reviewed_files: 0,
  total_hunks: 0,
  reviewed_hunks: 0,
  total_additions: 0,
  total_deletions: 0,
  modules: [],
  files: [],
};

/** Every read the store makes, answered with empty data and counted. */
function fakeDaemon(workspaces = [workspace("w1"), workspace("w2")]) {
  const c = daemonClient;
  return {
    listWorkspaces: vi.spyOn(c, "listWorkspaces").mockResolvedValue(workspaces),
    getHostInfo: vi.spyOn(c, "getHostInfo").mockRejectedValue(new Error("no host info")),
    discoverWorkspaces: vi.spyOn(c, "discoverWorkspaces").mockResolvedValue([]),
    getFileTree: vi.spyOn(c, "getFileTree").mockResolvedValue([]),
    listFlatFiles: vi.spyOn(c, "listFlatFiles").mockResolvedValue([]),
    getGitStatus: vi.spyOn(c, "getGitStatus").mockResolvedValue({
      is_repo: true,
      branch: "main",
      head_sha: null,
      ahead: 0,
      behind: 0,
      staged: [],
      unstaged: [],
    }),
    getReviewOverview: vi.spyOn(c, "getReviewOverview").mockResolvedValue(OVERVIEW),
    getGitRefs: vi.spyOn(c, "getGitRefs").mockRejectedValue(new Error("refs")),
    getGitWorktrees: vi.spyOn(c, "getGitWorktrees").mockResolvedValue([]),
    listReviewNotes: vi.spyOn(c, "listReviewNotes").mockResolvedValue([]),
    getCommitGraph: vi.spyOn(c, "getCommitGraph").mockResolvedValue({ nodes: [], max_lanes: 0 }),
    listTerminals: vi.spyOn(c, "listTerminals").mockResolvedValue([]),
    setWorkspaceSubscription: vi.spyOn(c, "setWorkspaceSubscription").mockImplementation(() => {}),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  useAppStore.setState(initialAppData());
  daemonClient.configure({ baseUrl: "http://127.0.0.1:7420", wsUrl: "", token: "t" });
});
afterEach(() => vi.useRealTimers());

describe("bootstrap", () => {
  it("chooses the remembered workspace of this daemon before the last one anywhere", async () => {
    const daemon = fakeDaemon();
    localStorage.setItem(ACTIVE_WORKSPACE_KEY, "w1");
    localStorage.setItem(`${ACTIVE_WORKSPACE_KEY}:http://127.0.0.1:7420`, "w2");
    await useAppStore.getState().bootstrap({ isRemote: false });
    const s = useAppStore.getState();
    expect(s.activeWorkspaceId).toBe("w2");
    expect(s.loading).toBe(false);
    expect(s.error).toBeNull();
    expect(s.hostInfo).toBeNull();
    expect(s.compareRefs).toEqual([]);
    expect(daemon.setWorkspaceSubscription).toHaveBeenCalledWith("w2");
    // The graph waits until git mode is first shown.
    expect(daemon.getCommitGraph).not.toHaveBeenCalled();
    useAppStore.getState().setMode("git");
    useAppStore.getState().setMode("git");
    await settle();
    expect(daemon.getCommitGraph).toHaveBeenCalledTimes(1);
    expect(daemon.getCommitGraph).toHaveBeenCalledWith("w2", 300, 0);
  });

  it("reads the host and the chosen workspace at once, after the workspace list alone", async () => {
    const daemon = fakeDaemon();
    let answerHost!: () => void;
    daemon.getHostInfo.mockImplementation(
      () => new Promise((_, reject) => (answerHost = () => reject(new Error("late")))),
    );
    const started = useAppStore.getState().bootstrap();
    await settle();
    expect(daemon.getFileTree).toHaveBeenCalledWith("w1", false);
    expect(daemon.getReviewOverview).toHaveBeenCalled();
    answerHost();
    await started;
    expect(useAppStore.getState()).toMatchObject({ loading: false, activeWorkspaceId: "w1", hostInfo: null });
  });

  it("falls back to the first workspace when the remembered one is gone, and to none", async () => {
    fakeDaemon();
    localStorage.setItem(ACTIVE_WORKSPACE_KEY, "gone");
    await useAppStore.getState().bootstrap();
    expect(useAppStore.getState().activeWorkspaceId).toBe("w1");

    useAppStore.setState(initialAppData());
    vi.restoreAllMocks();
    const empty = fakeDaemon([]);
    await useAppStore.getState().bootstrap();
    expect(useAppStore.getState().activeWorkspaceId).toBeNull();
    expect(empty.setWorkspaceSubscription).not.toHaveBeenCalled();
    expect(empty.getFileTree).not.toHaveBeenCalled();
  });

  const failures: Array<[string, unknown, boolean, string]> = [
    [
      "a refused token",
      new ApiError(401, "unauthorized", "invalid authentication token"),
      true,
      "invalid authentication token",
    ],
    ["a server error", new ApiError(500, "internal_error", "database is locked"), false, "database is locked"],
    ["a failure without text", new Error(""), false, "Failed connecting to lurvik-daemon"],
  ];
  it.each(failures)("reports %s", async (_name, failure, authRequired, message) => {
    fakeDaemon().listWorkspaces.mockRejectedValue(failure);
    await useAppStore.getState().bootstrap();
    expect(useAppStore.getState()).toMatchObject({ loading: false, authRequired, error: message });
  });

  it("asks nothing more of a daemon that wants a token and stops the event socket", async () => {
    const daemon = fakeDaemon();
    daemon.listWorkspaces.mockRejectedValue(new ApiError(401, "unauthorized", "missing or invalid token"));
    const disconnect = vi.spyOn(daemonClient, "disconnectWs").mockImplementation(() => {});
    await useAppStore.getState().bootstrap();
    expect(useAppStore.getState()).toMatchObject({
      authRequired: true,
      loading: false,
      error: "missing or invalid token",
    });
    expect(daemon.getHostInfo).not.toHaveBeenCalled();
    expect(daemon.discoverWorkspaces).not.toHaveBeenCalled();
    expect(disconnect).toHaveBeenCalled();
  });
});

describe("selectWorkspace", () => {
  it("writes this daemon's key and the plain key only", async () => {
    fakeDaemon();
    localStorage.setItem(`${ACTIVE_WORKSPACE_KEY}:http://other:7420`, "x");
    useAppStore.setState({ connectedBaseUrl: "http://127.0.0.1:7420" });
    await useAppStore.getState().selectWorkspace("w2");
    expect(localStorage.getItem(`${ACTIVE_WORKSPACE_KEY}:http://127.0.0.1:7420`)).toBe("w2");
    expect(localStorage.getItem(ACTIVE_WORKSPACE_KEY)).toBe("w2");
    expect(localStorage.getItem(`${ACTIVE_WORKSPACE_KEY}:http://other:7420`)).toBe("x");
  });
});

describe("server events", () => {
  // Each event and the reads it starts.
  const cases: Array<[string, ServerEventEnvelope, string[]]> = [
    [
      "FsChanged",
      envelope(1, "w1", "FsChanged", { paths: ["a"] }) as ServerEventEnvelope,
      ["getFileTree", "listFlatFiles"],
    ],
    [
      "GitStateChanged",
      envelope(2, "w1", "GitStateChanged") as ServerEventEnvelope,
      ["getFileTree", "getGitStatus", "getReviewOverview", "getGitRefs", "getGitWorktrees", "listReviewNotes"],
    ],
    [
      "ReviewStateChanged without a workspace",
      envelope(3, null, "ReviewStateChanged", { file_path: null }) as ServerEventEnvelope,
      ["getReviewOverview"],
    ],
    [
      "ReviewNotesChanged",
      envelope(4, "w1", "ReviewNotesChanged", { file_path: "a" }) as ServerEventEnvelope,
      ["listReviewNotes"],
    ],
    ["another workspace's event", envelope(5, "w2", "GitStateChanged") as ServerEventEnvelope, []],
    ["Hello", envelope(6, null, "Hello", { current_seq: 6, version: "0.5.1" }) as ServerEventEnvelope, []],
    [
      "FileExternalModified",
      envelope(7, "w1", "FileExternalModified", { path: "a", disk_hash: "h" }) as ServerEventEnvelope,
      [],
    ],
  ];

  it.each(cases)("%s", async (_name, env, expected) => {
    const daemon = fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1" });
    useAppStore.getState().handleWsEvent(env);
    await settle();
    const called = Object.entries(daemon)
      .filter(([name, spy]) => name !== "setWorkspaceSubscription" && spy.mock.calls.length > 0)
      .map(([name]) => name);
    expect(called.sort()).toEqual([...expected].sort());
  });

  it("hands outside changes and terminal events to their stores", () => {
    fakeDaemon();
    const external = vi.spyOn(useEditorStore.getState(), "handleExternalFileChange");
    const terminal = vi.spyOn(useTerminalStore.getState(), "handleTerminalEvent");
    useAppStore.setState({ activeWorkspaceId: "w1" });
    useAppStore
      .getState()
      .handleWsEvent(
        envelope(1, "w1", "FileExternalModified", { path: "a.ts", disk_hash: "h1" }) as ServerEventEnvelope,
      );
    const removed = envelope(2, "w1", "TerminalRemoved", { session_id: "s" }) as ServerEventEnvelope;
    useAppStore.getState().handleWsEvent(removed);
    expect(external).toHaveBeenCalledWith("w1", "a.ts", "h1");
    expect(terminal).toHaveBeenCalledWith("w1", removed.event);
  });

  it("reads the tree once more after a burst, not once per event", async () => {
    const daemon = fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1" });
    for (let i = 0; i < 5; i++)
      useAppStore.getState().handleWsEvent(envelope(i, "w1", "FsChanged", { paths: [] }) as ServerEventEnvelope);
    await settle();
    expect(daemon.getFileTree).toHaveBeenCalledTimes(2);
  });

  it("follows an agent to another workspace, whichever workspace the event names", async () => {
    fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1", workspaces: [workspace("w1")] });
    const open = vi.spyOn(useEditorStore.getState(), "openFile").mockResolvedValue();
    await useAppStore
      .getState()
      .applyUiNavigate({ workspace_id: "w2", mode: "elsewhere", file_path: "a.ts", line: 4, baseline_ref: null });
    expect(useAppStore.getState()).toMatchObject({ activeWorkspaceId: "w2", mode: "code" });
    expect(open).toHaveBeenCalledWith("w2", "a.ts", { line: 4, by: "agent" });
  });

  const reviewNavigations: Array<
    [string, { file_path: string | null; line: number | null; baseline_ref: string | null }, object]
  > = [
    [
      "a line",
      { file_path: "a.ts", line: 7, baseline_ref: null },
      { reviewSelectedPath: "a.ts", reviewRevealTarget: expect.objectContaining({ path: "a.ts", line: 7 }) },
    ],
    [
      "line 0",
      { file_path: "a.ts", line: 0, baseline_ref: null },
      { reviewSelectedPath: "a.ts", reviewRevealTarget: null },
    ],
    [
      "no file",
      { file_path: null, line: 3, baseline_ref: "main" },
      { reviewSelectedPath: null, reviewRevealTarget: null, reviewBaseline: "main" },
    ],
  ];
  it.each(reviewNavigations)("opens review mode for %s", async (_name, target, expected) => {
    fakeDaemon();
    vi.spyOn(daemonClient, "getGitDiff").mockResolvedValue({
      path: "a.ts",
      old_path: null,
      old_content: "",
      new_content: "",
      is_binary: false,
      is_submodule: false,
      hunks: [],
      too_large: null,
      not_present: null,
    });
    useAppStore.setState({ activeWorkspaceId: "w1" });
    await useAppStore.getState().applyUiNavigate({ workspace_id: "w1", mode: "review", ...target });
    const s = useAppStore.getState();
    expect(s.mode).toBe("review");
    expect(s).toMatchObject(expected);
  });

  // A new file removed from outside leaves the overview; an unsaved edit of it in the review
  // diff keeps it shown (with nothing on disk) until the user chooses another file.
  it("keeps a file that left the overview shown while its review diff holds an unsaved edit", async () => {
    const daemon = fakeDaemon();
    const entry = (path: string) => ({ path, status: "Untracked" }) as unknown as ReviewOverview["files"][number];
    daemon.getReviewOverview.mockResolvedValue({ ...OVERVIEW, total_files: 1, files: [entry("a.ts")] });
    const diffOf = (path: string) => ({
      path,
      old_path: null,
      old_content: "",
      new_content: `${path} on disk\n`,
      is_binary: false,
      is_submodule: false,
      hunks: [{ id: path }] as never,
      too_large: null,
      not_present: null,
    });
    const getGitDiff = vi.spyOn(daemonClient, "getGitDiff").mockImplementation(async (_ws, path) => diffOf(path));
    const fresh = diffOf("fresh.ts");
    const shows = () => [useAppStore.getState().reviewSelectedPath, useAppStore.getState().activeReviewDiff];
    for (const [unsaved, after] of [
      [null, ["a.ts", diffOf("a.ts")]],
      ["fresh.ts", ["fresh.ts", { ...fresh, new_content: "", hunks: [] }]],
    ] as const) {
      useAppStore.setState({
        activeWorkspaceId: "w1",
        reviewSelectedPath: "fresh.ts",
        activeReviewDiff: fresh,
        reviewUnsavedEditPath: unsaved,
      });
      await useAppStore.getState().refreshReview();
      expect(shows()).toEqual(after);
    }
    // The edit dropped (Reload from Disk), the file stays for an undo; another choice leaves it.
    useAppStore.getState().setReviewUnsavedEdit(null);
    await useAppStore.getState().refreshGitAndReview();
    expect(shows()[0]).toBe("fresh.ts");
    expect(getGitDiff).not.toHaveBeenCalledWith("w1", "fresh.ts", expect.anything());
    await useAppStore.getState().selectReviewFile("a.ts");
    await useAppStore.getState().refreshReview();
    expect(shows()).toEqual(["a.ts", diffOf("a.ts")]);
  });

  // A diff too large to show, or of content that is not present, sends no contents either, but
  // its file is not gone from disk.
  const tooLarge = { limit_bytes: 12, old_size: 0, new_size: 13, old_lines: 0, new_lines: 1 };
  it.each([
    ["too large to show", { too_large: tooLarge }],
    ["whose content is not present", { not_present: "not present in this partial clone: could not fetch 0ff3" }],
  ])("moves on from a file %s once it leaves the overview", async (_, unshown) => {
    const daemon = fakeDaemon();
    const entry = (path: string) => ({ path, status: "Untracked" }) as unknown as ReviewOverview["files"][number];
    daemon.getReviewOverview.mockResolvedValue({ ...OVERVIEW, total_files: 1, files: [entry("a.ts")] });
    const small = {
      path: "a.ts",
      old_path: null,
      old_content: "",
      new_content: "a\n",
      is_binary: false,
      is_submodule: false,
      hunks: [],
      too_large: null,
      not_present: null,
    };
    vi.spyOn(daemonClient, "getGitDiff").mockResolvedValue(small);
    useAppStore.setState({
      activeWorkspaceId: "w1",
      reviewSelectedPath: "huge.log",
      activeReviewDiff: { ...small, path: "huge.log", new_content: "", ...unshown },
    });
    await useAppStore.getState().refreshReview();
    expect(useAppStore.getState().reviewSelectedPath).toBe("a.ts");
  });

  it("reloads everything after a reconnection", async () => {
    const daemon = fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1" });
    await useAppStore.getState().reloadAfterReconnection();
    expect(daemon.getFileTree).toHaveBeenCalledTimes(1);
    expect(daemon.getGitStatus).toHaveBeenCalledTimes(1);
    expect(daemon.listFlatFiles).toHaveBeenCalledTimes(1);
    expect(daemon.getReviewOverview).toHaveBeenCalledTimes(1);
    expect(daemon.listWorkspaces).toHaveBeenCalledTimes(1);
  });
});

describe("the load rule", () => {
  it("shows each failed load's reason and nothing of the workspace shown before", async () => {
    const daemon = fakeDaemon();
    const tree = [{ name: "kept.txt", path: "kept.txt", kind: "File" }] as unknown as FileTreeNode[];
    daemon.getFileTree.mockResolvedValue(tree);
    await useAppStore.getState().selectWorkspace("w1");
    expect(useAppStore.getState().tree).toBe(tree);
    const gone = new ApiError(400, "bad_request", "workspace root is missing: /gone");
    daemon.getFileTree.mockRejectedValue(gone);
    daemon.getGitStatus.mockRejectedValue(gone);
    daemon.getReviewOverview.mockRejectedValue(gone);
    await useAppStore
      .getState()
      .selectWorkspace("w2")
      .catch(() => {});
    await settle();
    expect(useAppStore.getState()).toMatchObject({
      tree: [],
      gitStatus: null,
      reviewOverview: null,
      filesFailure: gone.message,
      changesFailure: gone.message,
      reviewFailure: gone.message,
    });
    // The next answers take the failures' place.
    daemon.getFileTree.mockResolvedValue(tree);
    daemon.getGitStatus.mockRestore();
    fakeDaemon();
    await useAppStore.getState().refreshWorkspaceData();
    expect(useAppStore.getState()).toMatchObject({ filesFailure: null, changesFailure: null, reviewFailure: null });
  });

  it("shows the graph's failure, not an empty history, and a commit the history lost gives way", async () => {
    const daemon = fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1" });
    daemon.getCommitGraph.mockRejectedValue(
      new ApiError(400, "bad_request", "git error: failed to inflate loose object"),
    );
    await useAppStore.getState().loadCommitGraph();
    expect(useAppStore.getState()).toMatchObject({
      commitGraph: null,
      graphFailure: "git error: failed to inflate loose object",
    });

    const node = (sha: string) => ({ sha, summary: sha }) as unknown as CommitGraphResp["nodes"][number];
    const detail = vi.spyOn(daemonClient, "getCommitDetail").mockImplementation(async (_id, sha) => {
      if (sha === "bad") throw new ApiError(500, "internal_error", "git error: failed to read loose object header");
      return { node: node(sha), files: [] } as unknown as CommitDetail;
    });
    useAppStore.setState({ selectedCommitSha: "replaced" });
    daemon.getCommitGraph.mockResolvedValue({ nodes: [node("amended"), node("bad")], max_lanes: 1 });
    await useAppStore.getState().loadCommitGraph();
    expect(useAppStore.getState()).toMatchObject({ graphFailure: null, selectedCommitSha: "amended" });
    expect(useAppStore.getState().selectedCommitDetail?.node.sha).toBe("amended");
    await useAppStore.getState().selectCommit("bad");
    expect(useAppStore.getState()).toMatchObject({
      selectedCommitDetail: null,
      commitFailure: "git error: failed to read loose object header",
    });
    detail.mockRestore();
  });

  it("names again the baseline the review shows when another is refused", async () => {
    const daemon = fakeDaemon();
    useAppStore.setState({ activeWorkspaceId: "w1", reviewBaseline: "main" });
    daemon.getReviewOverview.mockRejectedValue(new ApiError(400, "bad_request", "unknown ref: nope123"));
    await useAppStore.getState().setReviewBaseline("nope123");
    expect(useAppStore.getState().reviewBaseline).toBe("main");
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["unknown ref: nope123"]);
  });
});

describe("toasts and view flags", () => {
  it("keeps four toasts; info and error go after 4.5 s, undo stays", () => {
    vi.useFakeTimers();
    const { pushToast } = useAppStore.getState();
    pushToast({
      kind: "undo",
      message: "u",
      undo: { workspaceId: "w", path: "p", hunkPatch: "", previousContent: "", diskHashAfterDiscard: null },
    });
    for (const message of ["a", "b", "c"]) pushToast({ kind: "info", message });
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["u", "a", "b", "c"]);
    vi.advanceTimersByTime(4499);
    expect(useAppStore.getState().toasts).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["u"]);
    for (const message of ["1", "2", "3", "4"]) pushToast({ kind: "error", message });
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["1", "2", "3", "4"]);
    // An error offering text to copy stays as long as an undo.
    pushToast({ kind: "error", message: "e", copy: { label: "Copy", text: "t" } });
    vi.advanceTimersByTime(59_999);
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["e"]);
    vi.advanceTimersByTime(1);
    expect(useAppStore.getState().toasts).toEqual([]);
  });

  it("offers an undo for a minute, and not past a switch to another workspace", async () => {
    fakeDaemon();
    const undo = { workspaceId: "w1", path: "p", hunkPatch: "", previousContent: "", diskHashAfterDiscard: null };
    vi.useFakeTimers();
    useAppStore.setState({ activeWorkspaceId: "w1" });
    useAppStore.getState().pushToast({ kind: "undo", message: "u", undo });
    vi.advanceTimersByTime(59_999);
    expect(useAppStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(useAppStore.getState().toasts).toEqual([]);

    useAppStore.getState().pushToast({ kind: "undo", message: "u", undo });
    useAppStore.getState().pushToast({ kind: "info", message: "i" });
    vi.useRealTimers();
    await useAppStore.getState().selectWorkspace("w2");
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["i"]);
  });

  it("clamps the sidebar width and shows the sidebar for a tab", () => {
    const s = useAppStore.getState();
    s.setSidebarWidth(150);
    expect(useAppStore.getState().sidebarWidth).toBe(200);
    s.setSidebarWidth(999);
    expect(useAppStore.getState().sidebarWidth).toBe(460);
    s.toggleSidebar();
    s.setSidebarTab("git");
    expect(useAppStore.getState()).toMatchObject({ sidebarVisible: true, sidebarTab: "git" });
  });
});
