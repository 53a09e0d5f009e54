import type { ConnectionConfig } from "./connectionConfig";
import { ApiError, DaemonUnreachableError, UnreadableAnswerError, readErrorBody, transportFailure } from "./apiError";
import { dropEarlyAnswers, takeEarlyAnswer } from "./earlyAnswers";
import { markListingCut, TRUNCATED_HEADER } from "./listingCut";
import { EventStream, type EventListener, type ReconnectListener, type StatusListener } from "./eventStream";
import { terminalSocketUrl } from "./socketUrls";
import { wireList, wireRecord, wireShapeFault, type WireShape } from "./wireShape";
import type {
  ActiveEditorContext,
  BrowseDirResp,
  CommitDetail,
  CommitGraphResp,
  CommitReq,
  CreateTerminalReq,
  CommitResp,
  CreateEntryReq,
  CreateReviewNoteReq,
  CreateWorkspaceReq,
  DeletedResp,
  DeleteEntryReq,
  DiscardFilesReq,
  DiscoveredProject,
  FileDiffPayload,
  FileDocument,
  FileTreeNode,
  GitRefOption,
  GitStatusSummary,
  GitWorktreeEntry,
  HostInfoResp,
  HunkActionReq,
  HunkActionResp,
  MarkReviewedReq,
  McpStatusResp,
  OkResp,
  RenameEntryReq,
  ReviewNote,
  ReviewNoteStatus,
  ReviewOverview,
  SearchReq,
  SearchResp,
  StageFilesReq,
  TerminalSessionInfo,
  UpdateReviewNoteReq,
  WorkspaceInfo,
  WriteFileReq,
  WriteFileResp,
} from "./wire";
import { stripOneSlash } from "../shared/stripOneSlash";

export interface ConnectionInfo {
  /** The daemon URL as the user knows it. */
  baseUrl: string;
  /** Where requests actually go (a loopback tunnel for a remote daemon). */
  transportBaseUrl: string;
  hasToken: boolean;
}

export interface GitDiffOptions {
  staged?: boolean;
  scope?: "workdir" | "staged" | "head";
  baseline?: string;
  commitSha?: string;
}

export interface ReviewNoteFilter {
  status?: ReviewNoteStatus | "open" | "resolved";
  filePath?: string;
}

const seg = encodeURIComponent;

const okShape: WireShape = { record: "OkResp", fields: { ok: "boolean" }, may_be_missing: [] };
const deletedShape: WireShape = { record: "DeletedResp", fields: { deleted: "boolean" }, may_be_missing: [] };

/** Form-encoded query text with a leading "?", or nothing when there are no parameters. */
function formQuery(params: URLSearchParams): string {
  const text = params.toString();
  return text === "" ? "" : `?${text}`;
}

/** The page's one client of the daemon: every HTTP route, and the event socket. */
export class DaemonClient {
  baseUrl = "";
  displayBaseUrl = "";
  wsUrl = "";
  token = "";
  /** The daemon was lost and the host has not named one since. */
  private withheld = false;
  readonly events: EventStream;

  constructor(random: () => number = Math.random) {
    this.events = new EventStream(random, () => !this.withheld);
    // A change the daemon reports makes start-up answers older than what the page knows.
    this.events.onEvent((envelope) => {
      if (envelope.event.type !== "Hello") dropEarlyAnswers();
    });
  }

  configure(config: ConnectionConfig): void {
    const base = stripOneSlash(config.baseUrl);
    const display = config.displayBaseUrl !== undefined ? stripOneSlash(config.displayBaseUrl) : base;
    if (base !== this.baseUrl || display !== this.displayBaseUrl || config.token !== this.token) {
      this.events.resetBookkeeping();
    }
    this.withheld = false;
    this.baseUrl = base;
    this.displayBaseUrl = display;
    this.wsUrl = config.wsUrl;
    this.token = config.token;
    this.events.wsUrl = config.wsUrl;
  }

  getConnectionInfo(): ConnectionInfo {
    return {
      baseUrl: this.displayBaseUrl !== "" ? this.displayBaseUrl : this.baseUrl,
      transportBaseUrl: this.baseUrl,
      hasToken: this.token !== "",
    };
  }

  /**
   * Until the host names the daemon again (`configure`), nothing goes out with the token: what
   * holds the daemon's address after it was lost may be another program.
   */
  withholdToken(): void {
    this.withheld = true;
  }

  async request<T>(path: string, options: RequestInit, shape: WireShape): Promise<T> {
    if (this.withheld) throw new DaemonUnreachableError(options.method);
    const headers = new Headers(options.headers);
    if (this.token !== "") headers.set("Authorization", `Bearer ${this.token}`);
    if (options.body != null && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    const early = options.method === "GET" ? takeEarlyAnswer(this.baseUrl + path, this.token) : null;
    const response = await (
      early ?? fetch(this.baseUrl + path, { method: options.method, body: options.body, headers })
    ).catch((failure: unknown) => {
      throw transportFailure(failure, options.method);
    });
    if (response.status < 200 || response.status > 299) {
      const body = await readErrorBody(response);
      throw new ApiError(response.status, body.code ?? "http_error", body.error ?? `HTTP ${response.status}`);
    }
    let answer: unknown;
    try {
      answer = await response.json();
    } catch {
      throw new UnreadableAnswerError("it is not JSON");
    }
    const fault = wireShapeFault(answer, shape);
    if (fault !== null) throw new UnreadableAnswerError(fault);
    const cut = response.headers.get(TRUNCATED_HEADER);
    if (cut !== null) markListingCut(answer as T, Number(cut));
    return answer as T;
  }

  private get<T>(path: string, shape: WireShape): Promise<T> {
    return this.request<T>(path, { method: "GET" }, shape);
  }

  private send<T>(method: "POST" | "PUT" | "PATCH", path: string, body: unknown, shape: WireShape): Promise<T> {
    return this.request<T>(path, { method, body: JSON.stringify(body) }, shape);
  }

  private del<T>(path: string, shape: WireShape): Promise<T> {
    return this.request<T>(path, { method: "DELETE" }, shape);
  }

  // Host and workspaces

  getHostInfo(): Promise<HostInfoResp> {
    return this.get("/api/v1/host/info", wireRecord("HostInfoResp"));
  }

  discoverWorkspaces(): Promise<DiscoveredProject[]> {
    return this.get("/api/v1/workspaces/discover", wireList("DiscoveredProject"));
  }

  browseHostDir(path: string, includeHidden = false): Promise<BrowseDirResp> {
    const params = new URLSearchParams();
    if (path.trim() !== "") params.set("path", path.trim());
    if (includeHidden) params.set("include_hidden", "true");
    return this.get(`/api/v1/fs/browse${formQuery(params)}`, wireRecord("BrowseDirResp"));
  }

  listWorkspaces(): Promise<WorkspaceInfo[]> {
    return this.get("/api/v1/workspaces", wireList("WorkspaceInfo"));
  }

  createWorkspace(req: CreateWorkspaceReq): Promise<WorkspaceInfo> {
    return this.send("POST", "/api/v1/workspaces", req, wireRecord("WorkspaceInfo"));
  }

  deleteWorkspace(id: string): Promise<DeletedResp> {
    return this.del(`/api/v1/workspaces/${seg(id)}`, deletedShape);
  }

  getMcpStatus(): Promise<McpStatusResp> {
    return this.get("/api/v1/mcp/status", wireRecord("McpStatusResp"));
  }

  // Files and search

  getFileTree(id: string, includeHidden: boolean): Promise<FileTreeNode[]> {
    return this.get(`/api/v1/workspaces/${seg(id)}/tree?include_hidden=${includeHidden}`, wireList("FileTreeNode"));
  }

  listFlatFiles(id: string): Promise<string[]> {
    return this.get(`/api/v1/workspaces/${seg(id)}/files`, { array: "string" });
  }

  readFile(id: string, path: string): Promise<FileDocument> {
    return this.get(`/api/v1/workspaces/${seg(id)}/file?path=${seg(path)}`, wireRecord("FileDocument"));
  }

  writeFile(id: string, req: WriteFileReq): Promise<WriteFileResp> {
    return this.send("PUT", `/api/v1/workspaces/${seg(id)}/file`, req, wireRecord("WriteFileResp"));
  }

  createEntry(id: string, req: CreateEntryReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/fs/create`, req, okShape);
  }

  renameEntry(id: string, req: RenameEntryReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/fs/rename`, req, okShape);
  }

  deleteEntry(id: string, req: DeleteEntryReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/fs/delete`, req, okShape);
  }

  searchWorkspace(id: string, req: SearchReq): Promise<SearchResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/search`, req, wireRecord("SearchResp"));
  }

  // Git

  getGitStatus(id: string): Promise<GitStatusSummary> {
    return this.get(`/api/v1/workspaces/${seg(id)}/git/status`, wireRecord("GitStatusSummary"));
  }

  getGitDiff(id: string, path: string, options: GitDiffOptions = {}): Promise<FileDiffPayload> {
    const params = new URLSearchParams();
    params.set("path", path);
    if (options.staged !== undefined) params.set("staged", String(options.staged));
    if (options.scope) params.set("scope", options.scope);
    if (options.baseline) params.set("baseline", options.baseline);
    if (options.commitSha) params.set("commit_sha", options.commitSha);
    return this.get(`/api/v1/workspaces/${seg(id)}/git/diff${formQuery(params)}`, wireRecord("FileDiffPayload"));
  }

  stageFiles(id: string, req: StageFilesReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/git/stage`, req, okShape);
  }

  unstageFiles(id: string, req: StageFilesReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/git/unstage`, req, okShape);
  }

  discardFiles(id: string, req: DiscardFilesReq): Promise<OkResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/git/discard`, req, okShape);
  }

  hunkAction(id: string, req: HunkActionReq): Promise<HunkActionResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/git/hunk-action`, req, wireRecord("HunkActionResp"));
  }

  commit(id: string, req: CommitReq): Promise<CommitResp> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/git/commit`, req, wireRecord("CommitResp"));
  }

  getCommitGraph(id: string, limit = 300, skip = 0): Promise<CommitGraphResp> {
    return this.get(
      `/api/v1/workspaces/${seg(id)}/git/graph?limit=${limit}&skip=${skip}`,
      wireRecord("CommitGraphResp"),
    );
  }

  getCommitDetail(id: string, sha: string): Promise<CommitDetail> {
    return this.get(`/api/v1/workspaces/${seg(id)}/git/commits/${seg(sha)}`, wireRecord("CommitDetail"));
  }

  getGitRefs(id: string): Promise<GitRefOption[]> {
    return this.get(`/api/v1/workspaces/${seg(id)}/git/refs`, wireList("GitRefOption"));
  }

  getGitWorktrees(id: string): Promise<GitWorktreeEntry[]> {
    return this.get(`/api/v1/workspaces/${seg(id)}/git/worktrees`, wireList("GitWorktreeEntry"));
  }

  // Review

  getReviewOverview(id: string, baseline = "HEAD"): Promise<ReviewOverview> {
    return this.get(
      `/api/v1/workspaces/${seg(id)}/review/overview?baseline=${seg(baseline)}`,
      wireRecord("ReviewOverview"),
    );
  }

  markReviewed(id: string, req: MarkReviewedReq): Promise<ReviewOverview> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/review/mark`, req, wireRecord("ReviewOverview"));
  }

  listReviewNotes(id: string, filter: ReviewNoteFilter = {}): Promise<ReviewNote[]> {
    const params = new URLSearchParams();
    if (filter.status) params.set("status", filter.status);
    if (filter.filePath) params.set("file_path", filter.filePath);
    return this.get(`/api/v1/workspaces/${seg(id)}/review/notes${formQuery(params)}`, wireList("ReviewNote"));
  }

  createReviewNote(id: string, req: CreateReviewNoteReq): Promise<ReviewNote> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/review/notes`, req, wireRecord("ReviewNote"));
  }

  updateReviewNote(id: string, noteId: string, req: UpdateReviewNoteReq): Promise<ReviewNote> {
    return this.send(
      "PATCH",
      `/api/v1/workspaces/${seg(id)}/review/notes/${seg(noteId)}`,
      req,
      wireRecord("ReviewNote"),
    );
  }

  deleteReviewNote(id: string, noteId: string): Promise<DeletedResp> {
    return this.del(`/api/v1/workspaces/${seg(id)}/review/notes/${seg(noteId)}`, deletedShape);
  }

  // Terminals

  listTerminals(id: string): Promise<TerminalSessionInfo[]> {
    return this.get(`/api/v1/workspaces/${seg(id)}/terminals`, wireList("TerminalSessionInfo"));
  }

  createTerminal(id: string, request: CreateTerminalReq): Promise<TerminalSessionInfo> {
    return this.send("POST", `/api/v1/workspaces/${seg(id)}/terminals`, request, wireRecord("TerminalSessionInfo"));
  }

  deleteTerminal(sessionId: string): Promise<DeletedResp> {
    return this.del(`/api/v1/terminals/${seg(sessionId)}`, deletedShape);
  }

  // Event socket

  connectWs(): void {
    this.events.connect();
  }

  disconnectWs(): void {
    this.events.disconnect();
  }

  onEvent(listener: EventListener): () => void {
    return this.events.onEvent(listener);
  }

  onStatusChange(listener: StatusListener): () => void {
    return this.events.onStatusChange(listener);
  }

  onReconnected(listener: ReconnectListener): () => void {
    return this.events.onReconnected(listener);
  }

  onSocketLost(listener: () => void): () => void {
    return this.events.onLost(listener);
  }

  setWorkspaceSubscription(workspaceId: string | null): void {
    this.events.setWorkspaceSubscription(workspaceId);
  }

  reportActiveContext(context: ActiveEditorContext): void {
    this.events.reportActiveContext(context);
  }

  /** Null while the token is withheld. */
  getTerminalWsUrl(sessionId: string): string | null {
    if (this.withheld) return null;
    const origin = typeof window !== "undefined" ? window.location.origin : null;
    return terminalSocketUrl(this.baseUrl, this.token, sessionId, origin);
  }
}

export const daemonClient = new DaemonClient();
