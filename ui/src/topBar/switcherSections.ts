// The rows of the workspace switcher: registered workspaces, the active workspace's git
// worktrees and the projects found on the host, each filtered by the same text.
import type { DiscoveredProject, GitWorktreeEntry, ReviewOverview, WorkspaceInfo } from "../api/wire";

export const DISCOVERED_ROW_LIMIT = 12;

export interface SwitcherInput {
  workspaces: readonly WorkspaceInfo[];
  worktrees: readonly GitWorktreeEntry[];
  discoveredProjects: readonly DiscoveredProject[];
  filter: string;
}

export interface SwitcherSections {
  workspaces: WorkspaceInfo[];
  /** Empty when the section is not shown. */
  worktrees: GitWorktreeEntry[];
  discovered: DiscoveredProject[];
}

/** A filter matching any of the values, in lower case; an absent value matches nothing. */
function matcher(filter: string): (...values: Array<string | null | undefined>) => boolean {
  const needle = filter.trim().toLowerCase();
  return (...values) => needle === "" || values.some((v) => v != null && v.toLowerCase().includes(needle));
}

// Worth a section only when there is more than the workspace's own registered worktree.
function showsWorktrees(worktrees: readonly GitWorktreeEntry[]): boolean {
  return worktrees.length > 1 || worktrees.some((w) => !w.registered_workspace_id);
}

export function switcherSections(input: SwitcherInput): SwitcherSections {
  const matches = matcher(input.filter);
  const workspaces = input.workspaces.filter((w) => matches(w.name, w.root_path));
  const worktrees = showsWorktrees(input.worktrees)
    ? input.worktrees.filter((w) => matches(w.name, w.root_path, w.branch))
    : [];
  const taken = new Set([...input.workspaces.map((w) => w.root_path), ...worktrees.map((w) => w.root_path)]);
  const discovered = input.discoveredProjects
    .filter((p) => !p.registered_workspace_id && !taken.has(p.root_path))
    .filter((p) => matches(p.name, p.root_path, p.parent_project, p.current_branch))
    .slice(0, DISCOVERED_ROW_LIMIT);
  return { workspaces, worktrees, discovered };
}

export function unreviewedCount(overview: ReviewOverview | null): number {
  return overview ? overview.files.filter((f) => f.review_state !== "Reviewed").length : 0;
}
