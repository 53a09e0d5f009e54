// Workspace paths ("src/a.ts") as folders hold them: what lies below a folder, and where it
// lies after the folder moved.

/** A path equal to `base` or inside it as a folder. */
export function isAtOrBelow(path: string, base: string): boolean {
  return path === base || path.startsWith(`${base}/`);
}

/** Rebases a path equal to or below `from` onto `to`; others stay. */
export function rebasePath(path: string, from: string, to: string): string {
  return isAtOrBelow(path, from) ? to + path.slice(from.length) : path;
}
