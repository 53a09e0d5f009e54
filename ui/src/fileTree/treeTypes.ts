import type { FileTreeNode } from "../api/wire";

export interface FileTreeRow {
  node: FileTreeNode;
  depth: number;
  expanded: boolean;
}
