import { isAtOrBelow, rebasePath } from "../shared/pathBelow";
import type { FileTreeNode } from "../api/wire";

// The text before the last "/", or "" at the top level.
export function parentDir(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function joinPath(folder: string, name: string): string {
  return folder ? `${folder}/${name}` : name;
}

// Shortest first, each kept unless an already kept path is its ancestor.
export function topLevelPaths(paths: readonly string[]): string[] {
  const sorted = [...new Set(paths)].sort((a, b) => a.length - b.length || a.localeCompare(b));
  const kept: string[] = [];
  for (const p of sorted) {
    if (!kept.some((k) => p.startsWith(k + "/"))) kept.push(p);
  }
  return kept;
}

// Folder that new entries go into for a given entry: itself when a folder, else its parent.
export function targetFolderOf(node: FileTreeNode | null | undefined): string {
  if (!node) return "";
  return node.kind === "Directory" ? node.path : parentDir(node.path);
}

export interface Move {
  from: string;
  to: string;
}

// Rebases the expanded set after moves; the first move that matches a path wins.
export function rebaseExpanded(expanded: ReadonlySet<string>, moves: readonly Move[]): Set<string> {
  const out = new Set<string>();
  for (const p of expanded) {
    const move = moves.find((m) => isAtOrBelow(p, m.from));
    out.add(move ? rebasePath(p, move.from, move.to) : p);
  }
  return out;
}

// The moves a paste makes: roots that would land in themselves or stay put are skipped.
export function planPaste(cut: readonly string[], target: string): Move[] {
  const moves: Move[] = [];
  for (const root of topLevelPaths(cut)) {
    if (root === "" || root === target || target.startsWith(root + "/")) continue;
    const to = joinPath(target, baseName(root));
    if (to !== root) moves.push({ from: root, to });
  }
  return moves;
}

// The new path of a rename, or null when nothing is to be sent.
export function renameTarget(oldPath: string, typed: string): string | null {
  const name = typed.trim();
  if (!name) return null;
  const to = joinPath(parentDir(oldPath), name);
  return to === oldPath ? null : to;
}

// The part of a name the rename field pre-selects: a file's stem, else everything.
export function renameSelectionEnd(name: string, isFile: boolean): number {
  const dot = name.lastIndexOf(".");
  return isFile && dot > 0 ? dot : name.length;
}

// Paths of changed files that equal a selected path or lie below one, in the list's order.
export function changesUnder(changes: readonly { path: string }[], selected: readonly string[]): string[] {
  return changes.filter((c) => selected.some((s) => isAtOrBelow(c.path, s))).map((c) => c.path);
}
