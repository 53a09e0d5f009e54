import { memo } from "react";
import type {
  KeyboardEvent as ReactKeyboardEvent,
  MouseEvent as ReactMouseEvent,
  PointerEvent as ReactPointerEvent,
  RefObject,
} from "react";
import type { FileTreeNode } from "../api/wire";
import { Icon } from "../shared/Icon";
import { gitStatusBadge } from "./gitStatusBadge";
import { TREE_ROW_HEIGHT } from "./dragGeometry";

// What a row hands back to the tree. The tree keeps the object current, so rows can be
// memoised and only the rows whose own values change are drawn again while scrolling.
export interface TreeRowEvents {
  pointerDown(e: ReactPointerEvent, path: string, index: number): void;
  click(e: ReactMouseEvent, path: string): void;
  doubleClick(e: ReactMouseEvent, node: FileTreeNode): void;
  contextMenu(e: ReactMouseEvent, path: string): void;
  hover(e: ReactPointerEvent, path: string): void;
  unhover(path: string): void;
  toggle(path: string): void;
  renameChange(text: string): void;
  renameKey(e: ReactKeyboardEvent, path: string): void;
  renameBlur(path: string): void;
  renameInput: RefObject<HTMLInputElement | null>;
}

export interface TreeRowProps {
  node: FileTreeNode;
  depth: number;
  expanded: boolean;
  index: number;
  selected: boolean;
  hovered: boolean;
  active: boolean;
  opacity: number | undefined;
  /** The rename field's text while this row is being renamed, else null. */
  renameText: string | null;
  events: RefObject<TreeRowEvents>;
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export const TreeRowView = memo(function TreeRowView(props: TreeRowProps) {
  const { node, depth, expanded, index, selected, hovered, active, opacity, renameText, events } = props;
  const on = () => events.current!;
  const badge = gitStatusBadge(node.git_status);
  const classes = ["file-tree-row"];
  if (selected) classes.push("selected");
  else if (hovered) classes.push("hovered");
  if (active) classes.push("active-file");
  return (
    <div
      role="treeitem"
      data-testid="tree-row"
      aria-selected={selected}
      aria-expanded={node.kind === "Directory" ? expanded : undefined}
      data-row-index={index}
      data-path={node.path}
      className={classes.join(" ")}
      style={{ top: index * TREE_ROW_HEIGHT, paddingLeft: 8 + 13 * depth, opacity }}
      onPointerDown={(e) => on().pointerDown(e, node.path, index)}
      onClick={(e) => on().click(e, node.path)}
      onDoubleClick={(e) => on().doubleClick(e, node)}
      onContextMenu={(e) => on().contextMenu(e, node.path)}
      onPointerEnter={(e) => on().hover(e, node.path)}
      onPointerMove={(e) => on().hover(e, node.path)}
      onPointerLeave={() => on().unhover(node.path)}
    >
      {node.kind === "Directory" ? (
        <>
          <button
            type="button"
            className="file-tree-chevron"
            aria-label={`${expanded ? "Collapse" : "Expand"} ${node.name}`}
            onPointerDown={stop}
            onClick={(e) => {
              e.stopPropagation();
              on().toggle(node.path);
            }}
            onDoubleClick={stop}
          >
            <Icon name={expanded ? "chevronDown" : "chevronRight"} size={12} />
          </button>
          <Icon name="folder" className="file-tree-icon" />
        </>
      ) : (
        <>
          <span className="file-tree-chevron-slot" />
          <Icon name="file" className="file-tree-icon" />
        </>
      )}
      {renameText !== null ? (
        <input
          ref={on().renameInput}
          className="file-tree-rename"
          value={renameText}
          spellCheck={false}
          onChange={(e) => on().renameChange(e.target.value)}
          onPointerDown={stop}
          onClick={stop}
          onDoubleClick={stop}
          onContextMenu={stop}
          onKeyDown={(e) => on().renameKey(e, node.path)}
          onBlur={() => on().renameBlur(node.path)}
        />
      ) : (
        <span className="file-tree-name" style={badge ? { color: `var(${badge.color})` } : undefined}>
          {node.name}
        </span>
      )}
      {node.unreviewed_hunks > 0 && (
        <span
          className="file-tree-unreviewed"
          title={`${node.unreviewed_hunks} unreviewed hunk${node.unreviewed_hunks === 1 ? "" : "s"}`}
        />
      )}
      {badge && (
        <span className="file-tree-status" data-testid="tree-status" style={{ color: `var(${badge.color})` }}>
          {badge.letter}
        </span>
      )}
    </div>
  );
});
