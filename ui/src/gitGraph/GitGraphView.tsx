import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CSSProperties, MouseEvent as ReactMouseEvent } from "react";
import type { CommitDetail, FileDiffPayload, GitRefBadge } from "../api/wire";
import { Icon } from "../shared/Icon";
import { virtualRowWindow } from "../shared/virtualRows";
import { useAppStore } from "../stores/appStore";
import { LoadFailure } from "../shared/LoadFailure";
import { LineCounts } from "../shared/LineCounts";
import { NotPresentDiff } from "../shared/NotPresentDiff";
import { CommitFileDiff } from "./CommitFileDiff";
import { TooLargeDiff } from "../review/TooLargeDiff";
import {
  AUTHOR_WIDTH_KEY,
  GRAPH_WIDTH_KEY,
  readGraphColumnLayout,
  SPLIT_PCT_KEY,
  storeLayoutValue,
} from "./graphColumnStorage";
import { GraphLaneCell } from "./GraphLaneCell";
import {
  AUTHOR_COL,
  autoGraphColumnWidth,
  clampWidth,
  COMPACT_BELOW_PX,
  doubleClickGraphWidth,
  fitGraphColumnWidth,
  GRAPH_COL,
  GRAPH_ROW_HEIGHT,
  graphGridColumns,
  SPLIT_PCT,
  splitRefs,
} from "./graphLayout";
import { formatRelativeTime } from "../shared/formatRelativeTime";
import "./gitGraph.css";
import { countOf, uncommittedFileCount } from "./graphCounts";

const OVERSCAN_ROWS = 14;

// Starts a mouse drag that reports the pointer's travel until the button is released.
function dragFrom(e: ReactMouseEvent, onTravel: (dx: number) => void): void {
  e.preventDefault();
  e.stopPropagation();
  const startX = e.clientX;
  const move = (ev: MouseEvent) => onTravel(ev.clientX - startX);
  const up = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
}

export function GitGraphView() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  // The working tree's row counts only a status read last, never one before its failure.
  const gitStatus = useAppStore((s) => (s.changesFailure === null ? s.gitStatus : null));
  const graph = useAppStore((s) => s.commitGraph);
  const selectedSha = useAppStore((s) => s.selectedCommitSha);
  const detail = useAppStore((s) => s.selectedCommitDetail);
  const selectedFile = useAppStore((s) => s.selectedCommitFilePath);
  const fileDiff = useAppStore((s) => s.selectedCommitFileDiff);
  const graphFailure = useAppStore((s) => s.graphFailure);
  const commitFailure = useAppStore((s) => s.commitFailure);
  const commitFileFailure = useAppStore((s) => s.commitFileFailure);

  const [layout] = useState(readGraphColumnLayout);
  const [storedGraphWidth, setStoredGraphWidth] = useState<number | null>(layout.graphWidth);
  const [authorWidth, setAuthorWidth] = useState(layout.authorWidth);
  const [splitPct, setSplitPct] = useState(layout.splitPct);
  const [historyWidth, setHistoryWidth] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewportHeight, setViewportHeight] = useState(600);

  const historyRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // A failed reading shows its reason, not the rows of an earlier one.
  const nodes = useMemo(() => (graphFailure === null ? (graph?.nodes ?? []) : []), [graph, graphFailure]);
  const laneCount = graph ? graph.max_lanes : 1;
  const uncommitted = uncommittedFileCount(gitStatus);
  const autoWidth = useMemo(() => autoGraphColumnWidth(nodes), [nodes]);
  const fitWidth = fitGraphColumnWidth(laneCount);
  const graphWidth = storedGraphWidth ?? autoWidth;
  const compact = historyWidth > 0 && historyWidth < COMPACT_BELOW_PX;
  const isRepo = gitStatus?.is_repo !== false;

  useLayoutEffect(() => {
    const history = historyRef.current;
    const list = listRef.current;
    if (!history || !list) return;
    const measure = () => {
      setHistoryWidth(history.getBoundingClientRect().width);
      if (list.clientHeight > 0) setViewportHeight(list.clientHeight);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(history);
    observer.observe(list);
    return () => observer.disconnect();
  }, [workspaceId, isRepo]);

  const setGraphWidth = (w: number) => {
    setStoredGraphWidth(w);
    storeLayoutValue(GRAPH_WIDTH_KEY, w);
  };
  const startGraphDrag = (e: ReactMouseEvent) => {
    const start = graphWidth;
    dragFrom(e, (dx) => setGraphWidth(clampWidth(start + dx, GRAPH_COL.min, GRAPH_COL.max)));
  };
  const fitGraph = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setGraphWidth(doubleClickGraphWidth(graphWidth, fitWidth, autoWidth));
  };
  const startAuthorDrag = (e: ReactMouseEvent) => {
    const start = authorWidth;
    dragFrom(e, (dx) => {
      const w = clampWidth(start + dx, AUTHOR_COL.min, AUTHOR_COL.max);
      setAuthorWidth(w);
      storeLayoutValue(AUTHOR_WIDTH_KEY, w);
    });
  };
  const startSplitDrag = (e: ReactMouseEvent) => {
    const total = containerRef.current?.getBoundingClientRect().width ?? 0;
    if (total === 0) return;
    const start = splitPct;
    dragFrom(e, (dx) => {
      const pct = clampWidth(start + (dx / total) * 100, SPLIT_PCT.min, SPLIT_PCT.max);
      setSplitPct(pct);
      storeLayoutValue(SPLIT_PCT_KEY, pct);
    });
  };

  if (!isRepo) return <div className="git-graph-empty">This workspace is not a Git repository.</div>;

  const columns = graphGridColumns(graphWidth, authorWidth, compact);
  const rowWindow = virtualRowWindow(scrollTop, viewportHeight, GRAPH_ROW_HEIGHT, nodes.length, OVERSCAN_ROWS);
  const app = useAppStore.getState;
  const graphHandleTitle = "Drag to resize graph column (double-click to fit lanes)";

  return (
    <div className="git-graph">
      <div className="git-graph-header">
        <Icon name="branch" />
        <span className="git-graph-title">Commit History</span>
        {graphFailure === null && graph !== null && (
          <span className="git-graph-pill">{countOf(nodes.length, "commit", "commits")}</span>
        )}
        <button type="button" className="git-graph-button" onClick={() => void app().loadCommitGraph()}>
          <Icon name="refresh" size={12} />
          Refresh
        </button>
      </div>
      <div
        ref={containerRef}
        className="git-graph-panes"
        style={{ "--git-graph-split": `${splitPct}%` } as CSSProperties}
      >
        <div ref={historyRef} className="git-graph-history">
          {uncommitted > 0 && (
            <button type="button" className="git-graph-worktree" onClick={() => app().setMode("review")}>
              <Icon name="dashedCircle" />
              <span>Working Tree — {countOf(uncommitted, "uncommitted file", "uncommitted files")}</span>
              <span className="git-graph-worktree-open">Open in Review →</span>
            </button>
          )}
          <div className="git-graph-columns git-graph-colheader" style={{ gridTemplateColumns: columns }}>
            <div className="git-graph-colcell">
              Graph
              <span
                className="git-graph-handle"
                role="separator"
                aria-label="Resize graph column"
                title={graphHandleTitle}
                onMouseDown={startGraphDrag}
                onDoubleClick={fitGraph}
              />
            </div>
            <div className="git-graph-colcell">Commit / Refs</div>
            {!compact && (
              <div className="git-graph-colcell">
                Author
                <span
                  className="git-graph-handle"
                  role="separator"
                  aria-label="Resize author column"
                  title="Drag to resize author column"
                  onMouseDown={startAuthorDrag}
                />
              </div>
            )}
            <div className="git-graph-colcell">SHA</div>
            {!compact && <div className="git-graph-colcell">Age</div>}
          </div>
          {graphFailure !== null && (
            <LoadFailure
              what="The commit history could not be read."
              reason={graphFailure}
              onRetry={() => void app().loadCommitGraph()}
            />
          )}
          <div ref={listRef} className="git-graph-list" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
            <div className="git-graph-sizer" style={{ height: nodes.length * GRAPH_ROW_HEIGHT }}>
              {nodes.slice(rowWindow.start, rowWindow.end).map((node, i) => {
                const index = rowWindow.start + i;
                const { shown, hidden } = splitRefs(node.refs);
                return (
                  <div
                    key={node.sha}
                    className={
                      node.sha === selectedSha
                        ? "git-graph-row git-graph-columns selected"
                        : "git-graph-row git-graph-columns"
                    }
                    style={{ top: index * GRAPH_ROW_HEIGHT, gridTemplateColumns: columns }}
                    data-sha={node.sha}
                    onClick={() => void app().selectCommit(node.sha)}
                  >
                    <div className="git-graph-lanecell">
                      <GraphLaneCell
                        node={node}
                        previous={index > 0 ? nodes[index - 1] : null}
                        laneCount={laneCount}
                        columnWidth={graphWidth}
                      />
                    </div>
                    <div className="git-graph-summary">
                      {shown.map((ref) => (
                        <RefBadge key={ref.name} badge={ref} />
                      ))}
                      {hidden.length > 0 && (
                        <span className="git-graph-more" title={hidden.map((r) => r.name).join(", ")}>
                          +{hidden.length}
                        </span>
                      )}
                      {node.parent_shas.length > 1 && <Icon name="merge" size={12} className="git-graph-merge-icon" />}
                      <span className="git-graph-text" title={node.summary}>
                        {node.summary}
                      </span>
                    </div>
                    {!compact && (
                      <div className="git-graph-text git-graph-muted" title={node.author_name}>
                        {node.author_name}
                      </div>
                    )}
                    <div className="git-graph-sha">{node.short_sha}</div>
                    {!compact && <div className="git-graph-muted">{formatRelativeTime(node.timestamp_ms)}</div>}
                  </div>
                );
              })}
            </div>
            <span
              className="git-graph-row-handle"
              role="separator"
              aria-label="Resize graph column"
              title={graphHandleTitle}
              style={{ left: graphWidth - 3, height: Math.max(nodes.length * GRAPH_ROW_HEIGHT, 0) }}
              onMouseDown={startGraphDrag}
              onDoubleClick={fitGraph}
              onClick={(e) => e.stopPropagation()}
            />
          </div>
        </div>
        <div
          className="git-graph-divider"
          role="separator"
          aria-label="Resize commit graph pane"
          onMouseDown={startSplitDrag}
        />
        <CommitDetailPane
          detail={detail}
          failure={commitFailure}
          selectedFile={selectedFile}
          fileDiff={fileDiff}
          fileFailure={commitFileFailure}
        />
      </div>
    </div>
  );
}

const REF_TONES: Record<GitRefBadge["kind"], string | null> = {
  Head: null,
  LocalBranch: "--status-add",
  RemoteBranch: "--status-untracked",
  Tag: "--status-mod",
};
const REF_TINT: Record<GitRefBadge["kind"], number> = { Head: 0, LocalBranch: 20, RemoteBranch: 15, Tag: 15 };

function RefBadge({ badge }: { badge: GitRefBadge }) {
  const token = REF_TONES[badge.kind];
  const style: CSSProperties = token
    ? {
        background: `color-mix(in srgb, var(${token}) ${REF_TINT[badge.kind]}%, transparent)`,
        color: `var(${token})`,
        border: `1px solid color-mix(in srgb, var(${token}) 35%, transparent)`,
      }
    : { background: "var(--accent)", color: "var(--canvas-bg)", border: "1px solid transparent" };
  return (
    <span className="git-graph-ref" style={style} title={badge.name} data-kind={badge.kind}>
      {badge.kind === "Tag" && <Icon name="tag" size={10} />}
      <span className="git-graph-ref-name">{badge.name}</span>
    </span>
  );
}

function CommitDetailPane(props: {
  detail: CommitDetail | null;
  failure: string | null;
  selectedFile: string | null;
  fileDiff: FileDiffPayload | null;
  fileFailure: string | null;
}) {
  const { detail, failure, selectedFile, fileDiff, fileFailure } = props;
  const [copied, setCopied] = useState(false);
  const sha = detail?.node.sha;
  useEffect(() => setCopied(false), [sha]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1400);
    return () => clearTimeout(timer);
  }, [copied]);

  if (failure !== null) {
    return (
      <div className="git-graph-detail">
        <LoadFailure what="The commit could not be read." reason={failure} />
      </div>
    );
  }
  if (!detail) {
    return (
      <div className="git-graph-detail git-graph-placeholder">
        Select a commit in the graph to inspect changed files and diffs.
      </div>
    );
  }
  const { node, files } = detail;
  const copy = async () => {
    if (!navigator.clipboard) return;
    try {
      await navigator.clipboard.writeText(node.sha);
    } catch {
      return;
    }
    setCopied(true);
    useAppStore.getState().pushToast({ kind: "info", message: `Copied ${node.sha.slice(0, 7)}` });
  };
  return (
    <div className="git-graph-detail">
      <div className="git-graph-detail-head">
        <div className="git-graph-detail-titles">
          <h3 className="git-graph-detail-summary lurvik-selectable">{node.summary}</h3>
          <div className="git-graph-muted">
            {node.author_name} · {new Date(node.timestamp_ms).toLocaleString()}
          </div>
        </div>
        <button type="button" className="git-graph-button" onClick={() => void copy()}>
          <Icon name="copy" size={12} />
          {copied ? "Copied" : node.short_sha}
        </button>
      </div>
      {node.message.includes("\n") && <pre className="git-graph-message lurvik-selectable">{node.message}</pre>}
      <div className="git-graph-files">
        {files.map((f) => (
          <button
            key={f.path}
            type="button"
            className={f.path === selectedFile ? "git-graph-file selected" : "git-graph-file"}
            onClick={() => void useAppStore.getState().selectCommitFile(f.path)}
          >
            <b>{f.status.charAt(0)}</b>
            <span className="git-graph-file-path" title={f.path}>
              {f.path}
            </span>
            <LineCounts
              additions={f.additions}
              deletions={f.deletions}
              notPresent={f.not_present}
              addClass="git-graph-add"
              delClass="git-graph-del"
            />
          </button>
        ))}
      </div>
      <div className="git-graph-diff">
        {fileFailure !== null ? (
          <LoadFailure what={`The diff of ${selectedFile ?? "the file"} could not be read.`} reason={fileFailure} />
        ) : !fileDiff ? (
          <div className="git-graph-placeholder">Select a changed file above to view its diff.</div>
        ) : fileDiff.not_present !== null ? (
          <NotPresentDiff reason={fileDiff.not_present} className="git-graph-placeholder" />
        ) : fileDiff.too_large ? (
          <TooLargeDiff tooLarge={fileDiff.too_large} actsOnWholeFile={false} />
        ) : fileDiff.is_binary ? (
          <div className="git-graph-placeholder">Binary file diff</div>
        ) : (
          <CommitFileDiff diff={fileDiff} />
        )}
      </div>
    </div>
  );
}
