// The daemon's wire records as the page reads and writes them. Keys are the daemon's
// snake_case names; optional values travel as null, never left out.

export interface HealthResp {
  status: string;
  version: string;
  pid: number;
  hostname: string;
  network_mode: string;
}

export interface HostInfoResp {
  hostname: string;
  os: string;
  arch: string;
  home_dir: string;
  network_mode: string;
  bind: string;
  port: number;
  tailscale_ip: string | null;
  tailscale_dns: string | null;
  lan_ip: string | null;
}

export interface McpStatusResp {
  enabled: boolean;
  daemon_binary_path: string;
  http_mcp_url: string;
  tool_count: number;
  has_active_context: boolean;
}

export interface WorkspaceInfo {
  id: string;
  name: string;
  root_path: string;
  is_git_repo: boolean;
  current_branch: string | null;
  unreviewed_files: number | null;
  changed_files: number | null;
  last_opened_ms: number;
}

export interface CreateWorkspaceReq {
  root_path: string;
}

export interface DiscoveredProject {
  name: string;
  root_path: string;
  source: "T3Project" | "T3Worktree" | "LocalRepo";
  parent_project: string | null;
  current_branch: string | null;
  registered_workspace_id: string | null;
  updated_at_ms: number;
}

export interface BrowseShortcut {
  label: string;
  path: string;
  kind: "home" | "projects" | "t3" | "volume";
}

export interface BrowseDirEntry {
  name: string;
  path: string;
  is_git_repo: boolean;
  registered_workspace_id: string | null;
  /** Why the folder can be neither opened nor browsed from here; null when it can. */
  unopenable_reason: string | null;
}

export interface BrowseDirResp {
  current_path: string;
  parent_path: string | null;
  home_path: string;
  shortcuts: BrowseShortcut[];
  entries: BrowseDirEntry[];
}

export type GitFileStatus = "Modified" | "Added" | "Deleted" | "Renamed" | "Untracked" | "Conflicted";

export interface FileTreeNode {
  name: string;
  path: string;
  kind: "File" | "Directory";
  children: FileTreeNode[] | null;
  ignored: boolean;
  git_status: GitFileStatus | null;
  unreviewed_hunks: number;
}

export interface FileDocument {
  path: string;
  content: string;
  disk_hash: string;
  is_binary: boolean;
  byte_size: number;
  language: string;
}

export interface WriteFileReq {
  path: string;
  content: string;
  expected_disk_hash: string | null;
  force: boolean;
}

export interface WriteFileResp {
  disk_hash: string;
}

export interface CreateEntryReq {
  path: string;
  is_dir: boolean;
}

export interface RenameEntryReq {
  from_path: string;
  to_path: string;
}

export interface DeleteEntryReq {
  path: string;
  use_trash: boolean;
}

export interface OkResp {
  ok: boolean;
}

export interface DeletedResp {
  deleted: boolean;
}

export interface SearchReq {
  query: string;
  is_regex: boolean;
  case_sensitive: boolean;
  include_hidden: boolean;
  max_results: number;
}

export interface SearchMatch {
  line_number: number;
  column: number;
  line_text: string;
  match_start: number;
  match_end: number;
}

export interface SearchFileResult {
  path: string;
  matches: SearchMatch[];
}

export interface SearchResp {
  query: string;
  total_matches: number;
  truncated: boolean;
  files: SearchFileResult[];
}

export interface GitChangedFile {
  path: string;
  old_path: string | null;
  status: GitFileStatus;
  /** Null when a side's content is not present (`not_present` says why). */
  additions: number | null;
  deletions: number | null;
  staged: boolean;
  not_present: string | null;
}

export interface GitStatusSummary {
  is_repo: boolean;
  branch: string | null;
  head_sha: string | null;
  ahead: number;
  behind: number;
  staged: GitChangedFile[];
  unstaged: GitChangedFile[];
}

export interface StageFilesReq {
  paths: string[];
}

export type DiscardFilesReq = StageFilesReq;

export interface CommitReq {
  message: string;
  amend: boolean;
}

export interface CommitResp {
  sha: string;
}

export interface DiffLine {
  kind: "Context" | "Addition" | "Deletion";
  old_lineno: number | null;
  new_lineno: number | null;
  content: string;
}

export interface DiffHunk {
  id: string;
  hunk_hash: string;
  header: string;
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  additions: number;
  deletions: number;
  lines: DiffLine[];
  patch_text: string;
  reviewed: boolean;
}

/** A diff with a side above the preview limit: its sizes, and lines where the daemon counted them. */
export interface DiffTooLarge {
  limit_bytes: number;
  old_size: number;
  new_size: number;
  old_lines: number | null;
  new_lines: number | null;
}

export interface FileDiffPayload {
  path: string;
  old_path: string | null;
  old_content: string;
  new_content: string;
  is_binary: boolean;
  /** A submodule's pointer: each side is "Subproject commit <sha>"; there is no file to edit. */
  is_submodule: boolean;
  hunks: DiffHunk[];
  too_large: DiffTooLarge | null;
  /** Why a side's content could not be read; neither side nor any hunk is sent then. */
  not_present: string | null;
}

export type HunkActionKind = "Stage" | "Unstage" | "Discard";

export interface HunkActionReq {
  path: string;
  hunk_patch: string;
  action: HunkActionKind;
}

export interface HunkActionResp {
  previous_content: string | null;
  new_disk_hash: string | null;
}

export type GitRefKind = "Head" | "LocalBranch" | "RemoteBranch" | "Tag";

export interface GitRefOption {
  name: string;
  label: string;
  kind: GitRefKind;
  short_sha: string;
}

export interface GitWorktreeEntry {
  name: string;
  root_path: string;
  branch: string | null;
  head_sha: string | null;
  is_main: boolean;
  registered_workspace_id: string | null;
}

export interface GitRefBadge {
  name: string;
  kind: GitRefKind;
}

export interface GraphEdge {
  from_lane: number;
  to_lane: number;
  parent_sha: string;
  color_index: number;
  is_merge: boolean;
}

export interface CommitGraphNode {
  sha: string;
  short_sha: string;
  summary: string;
  message: string;
  author_name: string;
  author_email: string;
  timestamp_ms: number;
  parent_shas: string[];
  lane: number;
  color_index: number;
  refs: GitRefBadge[];
  edges: GraphEdge[];
}

export interface CommitGraphResp {
  nodes: CommitGraphNode[];
  max_lanes: number;
}

export interface CommitDetail {
  node: CommitGraphNode;
  files: GitChangedFile[];
}

export type RiskFlag = "HighChurn" | "ConfigOrBuild" | "SecurityOrAuth" | "DeletedFiles" | "NewUntracked";
export type FileCategory = "CoreCode" | "Tests" | "Config" | "Docs" | "Assets";
export type ReviewStatus = "Unreviewed" | "PartiallyReviewed" | "Reviewed";

export interface ModuleImpact {
  module_path: string;
  file_count: number;
  reviewed_file_count: number;
  hunk_count: number;
  reviewed_hunk_count: number;
  /** Null when a file's lines in it are unknown. */
  additions: number | null;
  deletions: number | null;
  risk_flags: RiskFlag[];
}

export interface ReviewFileEntry {
  path: string;
  module_path: string;
  category: FileCategory;
  status: GitFileStatus;
  staged: boolean;
  /** Null when a side's content is not present (`not_present` says why). */
  additions: number | null;
  deletions: number | null;
  total_hunks: number;
  reviewed_hunks: number;
  review_state: ReviewStatus;
  modified_ms: number;
  hunk_hashes: string[];
  not_present: string | null;
}

export interface ReviewOverview {
  baseline_ref: string;
  total_files: number;
  reviewed_files: number;
  total_hunks: number;
  reviewed_hunks: number;
  /** Null when a file's lines are unknown. */
  total_additions: number | null;
  total_deletions: number | null;
  modules: ModuleImpact[];
  files: ReviewFileEntry[];
}

export type ReviewNoteStatus = "Open" | "Resolved";

export interface ReviewNote {
  id: string;
  workspace_id: string;
  file_path: string;
  line_number: number;
  hunk_hash: string | null;
  code_snippet: string;
  body: string;
  status: ReviewNoteStatus;
  resolution_note: string | null;
  created_at_ms: number;
  updated_at_ms: number;
}

export interface CreateReviewNoteReq {
  file_path: string;
  line_number: number;
  hunk_hash: string | null;
  code_snippet: string;
  body: string;
}

export interface UpdateReviewNoteReq {
  body?: string | null;
  status?: ReviewNoteStatus | null;
  resolution_note?: string | null;
}

export interface MarkReviewedTarget {
  file_path: string;
  hunk_hashes: string[];
}

export interface MarkReviewedReq {
  baseline_ref: string;
  targets: MarkReviewedTarget[];
  reviewed: boolean;
}

export interface TerminalSessionInfo {
  id: string;
  workspace_id: string;
  title: string;
  cwd: string;
  shell: string;
  cols: number;
  rows: number;
  created_at_ms: number;
  exited: boolean;
  exit_code: number | null;
}

export interface CreateTerminalReq {
  cwd: string | null;
  title: string | null;
  cols: number | null;
  rows: number | null;
  initial_command: string | null;
}

export type TerminalClientFrame =
  | { type: "Input"; payload: { data: string } }
  | { type: "Resize"; payload: { cols: number; rows: number } }
  | { type: "Ping" };

export type TerminalServerFrame =
  | { type: "Meta"; payload: { session: TerminalSessionInfo } }
  | { type: "Exit"; payload: { exit_code: number | null } }
  | { type: "Pong" };

export interface UiNavigatePayload {
  workspace_id: string;
  mode: string;
  file_path: string | null;
  line: number | null;
  baseline_ref: string | null;
}

export type ServerEvent =
  | { type: "Hello"; payload: { current_seq: number; version: string } }
  | { type: "FsChanged"; payload: { paths: string[] } }
  | { type: "FileExternalModified"; payload: { path: string; disk_hash: string } }
  | { type: "GitStateChanged"; payload?: undefined }
  | { type: "ReviewStateChanged"; payload: { file_path: string | null } }
  | { type: "ReviewNotesChanged"; payload: { file_path: string | null } }
  | { type: "UiNavigate"; payload: UiNavigatePayload }
  | { type: "TerminalUpdated"; payload: { session: TerminalSessionInfo } }
  | { type: "TerminalRemoved"; payload: { session_id: string } };

export interface ServerEventEnvelope {
  seq: number;
  timestamp_ms: number;
  workspace_id: string | null;
  event: ServerEvent;
}

export type ActiveMode = "code" | "review" | "git";

export interface ActiveEditorContext {
  workspace_id: string | null;
  mode: ActiveMode;
  active_file: string | null;
  open_files: string[];
  cursor_line: number | null;
  cursor_column: number | null;
  selection_start_line: number | null;
  selection_end_line: number | null;
  selected_text: string | null;
  review_baseline: string | null;
  updated_at_ms: number;
}

export type ClientWsMessage =
  | { type: "Subscribe"; payload: { workspace_id: string | null; since_seq: number | null } }
  | { type: "ReportActiveContext"; payload: { context: ActiveEditorContext } }
  | { type: "Ping" };
