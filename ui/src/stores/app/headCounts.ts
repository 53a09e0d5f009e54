// What the review overview against HEAD decides elsewhere on the page: the file tree's
// unreviewed hunk counts and the workspace's changed and unreviewed file counts. The daemon
// makes them from that same overview, so the page updates them from a newer one it holds
// instead of reading the tree and the workspace list again (and the branch from the status).
import type { FileTreeNode, ReviewOverview, WorkspaceInfo } from "../../api/wire";
import type { SliceContext } from "./sliceContext";

/** The tree with each node's count from the overview; unchanged nodes (and the whole tree when
 * nothing changed) keep their identity. A folder counts every file below it, listed or not. */
export function withUnreviewedCounts(tree: FileTreeNode[], overview: ReviewOverview): FileTreeNode[] {
  const files = new Map<string, number>();
  const folders = new Map<string, number>();
  for (const f of overview.files) {
    const count = f.total_hunks - f.reviewed_hunks;
    if (count <= 0) continue;
    files.set(f.path, count);
    for (let slash = f.path.indexOf("/"); slash >= 0; slash = f.path.indexOf("/", slash + 1)) {
      const folder = f.path.slice(0, slash);
      folders.set(folder, (folders.get(folder) ?? 0) + count);
    }
  }
  const recount = (nodes: FileTreeNode[]): FileTreeNode[] => {
    let changed = false;
    const out = nodes.map((node) => {
      const count = (node.kind === "Directory" ? folders : files).get(node.path) ?? 0;
      const children = node.children ? recount(node.children) : node.children;
      if (count === node.unreviewed_hunks && children === node.children) return node;
      changed = true;
      return { ...node, unreviewed_hunks: count, children };
    });
    return changed ? out : nodes;
  };
  return recount(tree);
}

/** The workspace list with the workspace's counts from the overview (the same array when equal). */
export function withWorkspaceCounts(
  workspaces: WorkspaceInfo[],
  workspaceId: string,
  overview: ReviewOverview,
): WorkspaceInfo[] {
  const unreviewed = overview.files.filter((f) => f.review_state !== "Reviewed").length;
  const changed = overview.total_files;
  const i = workspaces.findIndex((w) => w.id === workspaceId);
  if (i < 0 || (workspaces[i].unreviewed_files === unreviewed && workspaces[i].changed_files === changed))
    return workspaces;
  return workspaces.map((w, j) => (j === i ? { ...w, unreviewed_files: unreviewed, changed_files: changed } : w));
}

/** The workspace list with the workspace's branch as the status names it (the same array when equal). */
export function withWorkspaceBranch(
  workspaces: WorkspaceInfo[],
  workspaceId: string,
  branch: string | null,
): WorkspaceInfo[] {
  const i = workspaces.findIndex((w) => w.id === workspaceId);
  if (i < 0 || workspaces[i].current_branch === branch) return workspaces;
  return workspaces.map((w, j) => (j === i ? { ...w, current_branch: branch } : w));
}

/** Brings the tree's and the workspace's counts to the overview against HEAD shown now, where
 * that overview was read after them (their last reload answered before it, or was not made). */
export function followHeadOverview({ get, set, fresh }: SliceContext): void {
  const { reviewOverview: overview, reviewBaseline, activeWorkspaceId: id, tree, workspaces } = get();
  if (overview === null || id === null || reviewBaseline !== "HEAD") return;
  const newer = (member: "tree" | "workspaces") => fresh.stampOf(member) < fresh.stampOf("reviewOverview");
  const counted = newer("tree") ? withUnreviewedCounts(tree, overview) : tree;
  const listed = newer("workspaces") ? withWorkspaceCounts(workspaces, id, overview) : workspaces;
  if (counted !== tree || listed !== workspaces) set({ tree: counted, workspaces: listed });
}
