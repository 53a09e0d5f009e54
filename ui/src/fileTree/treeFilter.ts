// The file tree's filter: the rows of every entry whose text holds the query (a file's whole
// path, a folder's name), each under its folders, all shown open. The tree is laid out once
// as a flat list in row order; a query that holds the previous one tests only the entries
// the previous one matched, since no other entry can hold the longer text.
import type { FileTreeNode } from "../api/wire";
import type { FileTreeRow } from "./treeTypes";

interface FlatTree {
  rows: FileTreeRow[];
  /** Entry's folder in `rows`, or -1 at the top. */
  parent: Int32Array;
  /** Lower-cased text a query is looked for in. */
  text: string[];
}

export interface TreeFilterResult {
  rows: FileTreeRow[];
  /** Entries whose own text held the query, ascending. */
  matched: Int32Array;
  query: string;
  nodes: readonly FileTreeNode[];
}

const flatTrees = new WeakMap<readonly FileTreeNode[], FlatTree>();

function flatTree(nodes: readonly FileTreeNode[]): FlatTree {
  const known = flatTrees.get(nodes);
  if (known) return known;
  const rows: FileTreeRow[] = [];
  const parents: number[] = [];
  const text: string[] = [];
  const visit = (level: readonly FileTreeNode[], depth: number, parent: number) => {
    for (const node of level) {
      const at = rows.length;
      const folder = node.kind === "Directory";
      rows.push({ node, depth, expanded: folder });
      parents.push(parent);
      text.push((folder ? node.name : node.path).toLowerCase());
      if (folder) visit(node.children ?? [], depth + 1, at);
    }
  };
  visit(nodes, 0, -1);
  const flat = { rows, parent: Int32Array.from(parents), text };
  flatTrees.set(nodes, flat);
  return flat;
}

/** The filtered rows for a query that is not blank once trimmed. */
export function filterTree(
  nodes: readonly FileTreeNode[],
  filter: string,
  previous: TreeFilterResult | null,
): TreeFilterResult {
  const query = filter.trim().toLowerCase();
  const flat = flatTree(nodes);
  const narrows = previous !== null && previous.nodes === nodes && query.includes(previous.query);
  const candidates = narrows ? previous.matched : null;
  const count = candidates ? candidates.length : flat.rows.length;
  const matched = new Int32Array(count);
  let matchedCount = 0;
  const shown = new Uint8Array(flat.rows.length);
  let first = flat.rows.length;
  for (let i = 0; i < count; i++) {
    const at = candidates ? candidates[i] : i;
    if (!flat.text[at].includes(query)) continue;
    matched[matchedCount++] = at;
    // The entry and its folders, up to one already shown.
    for (let up = at; up >= 0 && shown[up] === 0; up = flat.parent[up]) {
      shown[up] = 1;
      if (up < first) first = up;
    }
  }
  const rows: FileTreeRow[] = [];
  for (let i = first; i < shown.length; i++) if (shown[i] === 1) rows.push(flat.rows[i]);
  return { rows, matched: matched.slice(0, matchedCount), query, nodes };
}
