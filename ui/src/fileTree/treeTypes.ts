// The daemon's file tree record as the tree view reads it.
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

export interface FileTreeRow {
  node: FileTreeNode;
  depth: number;
  expanded: boolean;
}
