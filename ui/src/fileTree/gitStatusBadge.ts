import type { GitFileStatus } from "../api/wire";

export interface GitStatusBadge {
  letter: string;
  /** Theme custom property holding the badge colour. */
  color: string;
}

const BADGES: Record<GitFileStatus, GitStatusBadge> = {
  Modified: { letter: "M", color: "--status-mod" },
  Added: { letter: "A", color: "--status-add" },
  Deleted: { letter: "D", color: "--status-del" },
  Renamed: { letter: "R", color: "--status-mod" },
  Untracked: { letter: "U", color: "--status-untracked" },
  Conflicted: { letter: "!", color: "--status-del" },
};

export function gitStatusBadge(status: GitFileStatus | null | undefined): GitStatusBadge | null {
  return status ? (BADGES[status] ?? null) : null;
}
