import type { GitStatusSummary } from "../api/wire";

/** The files `git status` lists: a file staged and changed again since is one file. */
export function uncommittedFileCount(status: Pick<GitStatusSummary, "staged" | "unstaged"> | null): number {
  if (!status) return 0;
  return new Set([...status.staged, ...status.unstaged].map((f) => f.path)).size;
}

export const countOf = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;
