import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../shared/Icon";
import { placeMenu } from "./menuPlacement";
import type { TreeMenuAction, TreeMenuEntry } from "./treeMenu";

export function TreeContextMenu(props: {
  x: number;
  y: number;
  entries: TreeMenuEntry[];
  onChoose(action: TreeMenuAction): void;
  onClose(): void;
}) {
  const { x, y, entries, onChoose, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(placeMenu(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [x, y, entries]);

  useEffect(() => {
    const outside = (e: Event) => !ref.current?.contains(e.target as Node);
    const onPress = (e: Event) => {
      if (outside(e)) onClose();
    };
    const onContext = (e: Event) => {
      if (!outside(e)) return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("contextmenu", onContext, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", onClose);
    window.addEventListener("scroll", onClose, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("contextmenu", onContext, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose]);

  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  // On the page body: a glass ancestor (backdrop filter) would clip a fixed element.
  return createPortal(
    <div
      ref={ref}
      role="menu"
      className="file-tree-menu tahoe-glass-popover"
      style={{ left: pos.left, top: pos.top }}
      onPointerDown={stop}
      onClick={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {entries.map((entry, i) => {
        if (entry.type === "rule") return <div key={i} className="file-tree-menu-rule" role="separator" />;
        if (entry.type === "caption")
          return (
            <div key={i} className="file-tree-menu-caption">
              {entry.label}
            </div>
          );
        return (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={entry.danger ? "file-tree-menu-item danger" : "file-tree-menu-item"}
            onClick={() => {
              onClose();
              onChoose(entry.action);
            }}
          >
            <Icon name={entry.icon} />
            <span>{entry.label}</span>
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
