// Wire records of the review and git routes, as the review views read them.

export type GitFileStatus = "Modified" | "Added" | "Deleted" | "Renamed" | "Untracked" | "Conflicted";
export type ReviewStatus = "Unreviewed" | "PartiallyReviewed" | "Reviewed";
export type FileCategory = "CoreCode" | "Tests" | "Config" | "Docs" | "Assets";
export type RiskFlag = "HighChurn" | "ConfigOrBuild" | "SecurityOrAuth" | "DeletedFiles" | "NewUntracked";

export interface ReviewFileEntry {
  path: string;
  module_path: string;
  category: FileCategory;
  status: GitFileStatus;
  staged: boolean;
  additions: number;
  deletions: number;
  total_hunks: number;
  reviewed_hunks: number;
  review_state: ReviewStatus;
  modified_ms: number;
  hunk_hashes: string[];
}

export interface ModuleImpact {
  module_path: string;
  file_count: number;
  reviewed_file_count: number;
  hunk_count: number;
  reviewed_hunk_count: number;
  additions: number;
  deletions: number;
  risk_flags: RiskFlag[];
}

export interface ReviewOverview {
  baseline_ref: string;
  total_files: number;
  reviewed_files: number;
  total_hunks: number;
  reviewed_hunks: number;
  total_additions: number;
  total_deletions: number;
  modules: ModuleImpact[];
  files: ReviewFileEntry[];
}

export interface ReviewNote {
  id: string;
  workspace_id: string;
  file_path: string;
  line_number: number;
  hunk_hash: string | null;
  code_snippet: string;
  body: string;
  status: "Open" | "Resolved";
  resolution_note: string | null;
  created_at_ms: number;
  updated_at_ms: number;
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

export interface FileDiffPayload {
  path: string;
  old_path: string | null;
  old_content: string;
  new_content: string;
  is_binary: boolean;
  hunks: DiffHunk[];
}

export interface GitRefOption {
  name: string;
  label: string;
  kind: "Head" | "LocalBranch" | "RemoteBranch" | "Tag";
  short_sha: string;
}

export type HunkActionKind = "Stage" | "Unstage" | "Discard";

export interface HunkActionResp {
  previous_content: string | null;
  new_disk_hash: string | null;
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
  status?: "Open" | "Resolved" | null;
  resolution_note?: string | null;
}

export interface MarkReviewedReq {
  baseline_ref: string;
  targets: { file_path: string; hunk_hashes: string[] }[];
  reviewed: boolean;
}

export interface WriteFileReq {
  path: string;
  content: string;
  expected_disk_hash: string | null;
  force: boolean;
}

export interface WorkspaceInfo {
  id: string;
  name: string;
  root_path: string;
}

export type FileTreeNode = unknown;
