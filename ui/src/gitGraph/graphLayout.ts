import type { CommitGraphNode } from "../api/wire";

export const LANE_PALETTE = [
  "#D85A30",
  "#4CC366",
  "#56B6C2",
  "#E5A93C",
  "#9B87F5",
  "#E86A5E",
  "#60A5FA",
  "#F472B6",
] as const;

export function laneColor(colorIndex: number): string {
  return LANE_PALETTE[((colorIndex % 8) + 8) % 8];
}

// Limits a value to [lower, upper] and rounds it; anything not finite gives the lower bound.
export function clampWidth(value: number, lower: number, upper: number): number {
  if (!Number.isFinite(value)) return lower;
  return Math.floor(Math.min(upper, Math.max(lower, value)) + 0.5);
}

export const GRAPH_COL = { min: 44, max: 360 } as const;
export const AUTHOR_COL = { min: 76, max: 240, initial: 124 } as const;
export const SPLIT_PCT = { min: 32, max: 72, initial: 54 } as const;
export const GRAPH_ROW_HEIGHT = 38;
export const LANE_SPACING = 14;
export const COMPACT_BELOW_PX = 520;

export function autoGraphColumnWidth(nodes: readonly CommitGraphNode[]): number {
  let highest = 0;
  for (const node of nodes.slice(0, 40)) {
    highest = Math.max(highest, node.lane);
    for (const e of node.edges) highest = Math.max(highest, e.from_lane, e.to_lane);
  }
  return clampWidth((highest + 1) * LANE_SPACING + 20, 56, 132);
}

export function fitGraphColumnWidth(laneCount: number): number {
  return clampWidth(laneCount * LANE_SPACING + 22, GRAPH_COL.min, GRAPH_COL.max);
}

// A double-click on a graph-column handle toggles between the fit and the auto width.
export function doubleClickGraphWidth(current: number, fit: number, auto: number): number {
  return Math.abs(current - fit) < 4 ? auto : fit;
}

export function laneX(lane: number): number {
  return 10 + LANE_SPACING * lane;
}

export interface LaneLine {
  kind: "line";
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
}

export interface LaneCurve {
  kind: "curve";
  d: string;
  color: string;
}

export interface LaneDot {
  cx: number;
  cy: number;
  r: number;
  color: string;
  /** A merge shows as a ring filled with the canvas colour. */
  ring: boolean;
  strokeWidth: number;
}

export interface LaneDrawing {
  width: number;
  height: number;
  strokes: (LaneLine | LaneCurve)[];
  dot: LaneDot;
}

// Everything one row's lane cell draws: the lines entering from the row above, the
// edges leaving downwards, and the commit's dot (drawn last).
export function laneDrawing(
  node: CommitGraphNode,
  previous: CommitGraphNode | null,
  laneCount: number,
  columnWidth: number,
): LaneDrawing {
  const mid = GRAPH_ROW_HEIGHT / 2;
  const strokes: (LaneLine | LaneCurve)[] = [];
  const incoming = new Set<number>();
  for (const e of previous?.edges ?? []) {
    if (incoming.has(e.to_lane)) continue;
    incoming.add(e.to_lane);
    const x = laneX(e.to_lane);
    strokes.push({ kind: "line", x1: x, y1: 0, x2: x, y2: mid, color: laneColor(e.color_index) });
  }
  for (const e of node.edges) {
    const x1 = laneX(e.from_lane);
    const x2 = laneX(e.to_lane);
    const color = laneColor(e.color_index);
    if (e.from_lane === e.to_lane) {
      strokes.push({ kind: "line", x1, y1: mid, x2, y2: GRAPH_ROW_HEIGHT, color });
    } else {
      strokes.push({ kind: "curve", d: `M ${x1} ${mid} C ${x1} 30, ${x2} 27, ${x2} ${GRAPH_ROW_HEIGHT}`, color });
    }
  }
  const merge = node.parent_shas.length > 1;
  return {
    width: Math.max(columnWidth, laneCount * LANE_SPACING + 20),
    height: GRAPH_ROW_HEIGHT,
    strokes,
    dot: {
      cx: laneX(node.lane),
      cy: mid,
      r: merge ? 4.8 : 4,
      color: laneColor(node.color_index),
      ring: merge,
      strokeWidth: merge ? 2.2 : 1.7,
    },
  };
}

// The first two refs become badges; the rest are counted.
export function splitRefs<T extends { name: string }>(refs: readonly T[]): { shown: T[]; hidden: T[] } {
  return { shown: refs.slice(0, 2), hidden: refs.slice(2) };
}

export function graphGridColumns(graphWidth: number, authorWidth: number, compact: boolean): string {
  return compact ? `${graphWidth}px minmax(0, 1fr) 68px` : `${graphWidth}px minmax(0, 1fr) ${authorWidth}px 68px 74px`;
}
