// The daemon's commit graph records as the graph view reads them.
export interface GraphEdge {
  from_lane: number;
  to_lane: number;
  parent_sha: string;
  color_index: number;
  is_merge: boolean;
}

export interface GitRefBadge {
  name: string;
  kind: "Head" | "LocalBranch" | "RemoteBranch" | "Tag";
}

export interface CommitGraphNode {
  sha: string;
  short_sha: string;
  summary: string;
  message: string;
  author_name: string;
  author_email: string;
  timestamp_ms: number;
  parent_shas: string[];
  lane: number;
  color_index: number;
  refs: GitRefBadge[];
  edges: GraphEdge[];
}

export interface CommitGraphResp {
  nodes: CommitGraphNode[];
  max_lanes: number;
}
