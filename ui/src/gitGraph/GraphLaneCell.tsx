import type { CommitGraphNode } from "../api/wire";
import { laneDrawing } from "./graphLayout";

// One row's lanes: incoming lines, outgoing edges, and the commit's dot on top.
export function GraphLaneCell(props: {
  node: CommitGraphNode;
  previous: CommitGraphNode | null;
  laneCount: number;
  columnWidth: number;
}) {
  const d = laneDrawing(props.node, props.previous, props.laneCount, props.columnWidth);
  return (
    <svg className="git-graph-lanes" width={d.width} height={d.height} viewBox={`0 0 ${d.width} ${d.height}`}>
      {d.strokes.map((s, i) =>
        s.kind === "line" ? (
          <line key={i} x1={s.x1} y1={s.y1} x2={s.x2} y2={s.y2} stroke={s.color} strokeWidth={2} />
        ) : (
          <path key={i} d={s.d} stroke={s.color} strokeWidth={2} fill="none" />
        ),
      )}
      <circle
        className={d.dot.ring ? "git-graph-dot merge" : "git-graph-dot"}
        cx={d.dot.cx}
        cy={d.dot.cy}
        r={d.dot.r}
        fill={d.dot.ring ? "var(--canvas-bg)" : d.dot.color}
        stroke={d.dot.color}
        strokeWidth={d.dot.strokeWidth}
      />
    </svg>
  );
}
