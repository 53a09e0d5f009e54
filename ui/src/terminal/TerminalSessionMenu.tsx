import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { keyLabel } from "../shared/keyBindings";
import { SESSION_MENU_WIDTH } from "./drawerModel";
import { useTerminalStore } from "./terminalStore";
import { holdKeysForTerminal } from "./terminalTypeAhead";

export interface SessionMenu {
  sessionId: string;
  x: number;
  y: number;
}

interface SessionMenuProps {
  menu: SessionMenu;
  ws: string;
  isPrimary: boolean;
  isSplit: boolean;
  sessionCount: number;
  anyExited: boolean;
  onClose(): void;
  onRename(): void;
}

// A session's context menu: rename, split, and the close commands.
export function SessionMenuView({
  menu,
  ws,
  isPrimary,
  isSplit,
  sessionCount,
  anyExited,
  onClose,
  onRename,
}: SessionMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  const store = useTerminalStore.getState;
  const item = (label: string, run: () => void, options: { disabled?: boolean; hint?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      className="terminal-menu-item"
      disabled={options.disabled}
      onClick={() => {
        onClose();
        run();
      }}
    >
      <span>{label}</span>
      {options.hint && <span className="terminal-menu-hint">{options.hint}</span>}
    </button>
  );
  const split = () => {
    if (isPrimary) {
      holdKeysForTerminal();
      void store().toggleSplitTerminal(ws);
    } else if (isSplit) store().setSplitSession(ws, null);
    else store().setSplitSession(ws, menu.sessionId);
  };
  return createPortal(
    <div
      ref={ref}
      role="menu"
      className="terminal-menu tahoe-glass-popover"
      style={{ left: menu.x, top: menu.y, minWidth: SESSION_MENU_WIDTH }}
      onPointerDown={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.stopPropagation()}
    >
      {item("Rename…", onRename)}
      {item(isSplit ? "Unsplit Terminal" : "Split Terminal", split)}
      <div className="terminal-menu-separator" role="separator" />
      {item("Close", () => void store().closeTerminal(ws, menu.sessionId), {
        hint: keyLabel("close_tab", { inTerminal: true }) ?? undefined,
      })}
      {item("Close Others", () => void store().closeOtherTerminals(ws, menu.sessionId), {
        disabled: sessionCount <= 1,
      })}
      {anyExited && item("Close Exited", () => void store().closeExitedTerminals(ws))}
      {item("Close All", () => void store().closeAllTerminals(ws))}
    </div>,
    document.body,
  );
}
