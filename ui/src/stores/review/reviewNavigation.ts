import type { ReviewFileEntry } from "../../api/wire";

type Entry = Pick<ReviewFileEntry, "path" | "review_state" | "module_path">;

/**
 * The file to show after marking `path` reviewed: the next unreviewed file below it, else
 * the first one above it (the search wraps); null when every other file is reviewed.
 */
export function nextUnreviewedPath(files: readonly Entry[], path: string): string | null {
  const at = files.findIndex((f) => f.path === path);
  const ordered = at < 0 ? files : [...files.slice(at + 1), ...files.slice(0, at)];
  return ordered.find((f) => f.path !== path && f.review_state !== "Reviewed")?.path ?? null;
}

/** The file an impact-map card opens: its module's first unreviewed file, else its first file. */
export function moduleCardTarget(files: readonly Entry[], modulePath: string): string | null {
  const inModule = files.filter((f) => f.module_path === modulePath);
  return (inModule.find((f) => f.review_state !== "Reviewed") ?? inModule[0])?.path ?? null;
}
