import type { MouseEvent as ReactMouseEvent, ReactNode } from "react";
import type { TerminalSessionInfo } from "../api/wire";
import { sessionStatusColor } from "./drawerModel";
import { useTerminalStore } from "./terminalStore";
import { Icon } from "../shared/Icon";

export interface SessionLabelProps {
  ws: string;
  session: TerminalSessionInfo;
  title: string;
  /** The folder the session started in, relative to the workspace, or null. */
  folder: string | null;
  /** The rename field while this session is being renamed, else null. */
  renameField: ReactNode | null;
  onStartRename(): void;
  onMenu(event: ReactMouseEvent): void;
}

function CloseButton({
  ws,
  session,
  title,
  stop,
}: {
  ws: string;
  session: TerminalSessionInfo;
  title: string;
  stop?: boolean;
}) {
  return (
    <button
      type="button"
      className="terminal-icon-button small"
      aria-label={`Close ${title}`}
      title={`Close ${title}`}
      onClick={(event) => {
        if (stop) event.stopPropagation();
        void useTerminalStore.getState().closeTerminal(ws, session.id);
      }}
    >
      <Icon name="close" />
    </button>
  );
}

/** An ended session's badge: its exit code, or "ended" when the daemon no longer has it. */
function ExitBadge({ session }: { session: TerminalSessionInfo }) {
  const gone = useTerminalStore((s) => s.goneSessions[session.id] === true);
  if (!session.exited) return null;
  return <span className="terminal-badge">{gone ? "ended" : (session.exit_code ?? 0)}</span>;
}

const closeOnMiddleClick = (ws: string, sessionId: string) => (event: ReactMouseEvent) => {
  if (event.button === 1) void useTerminalStore.getState().closeTerminal(ws, sessionId);
};

/** One session in the list of the workspace's sessions; choosing it shows it. */
export function SessionTab(props: SessionLabelProps & { compact: boolean; shown: boolean; isSplit: boolean }) {
  const { ws, session: s, title, folder, renameField, compact, shown } = props;
  const editing = renameField !== null;
  const activate = () => useTerminalStore.getState().setActiveSession(ws, s.id);
  return (
    <div
      role="button"
      tabIndex={0}
      className={`terminal-tab${compact ? " compact" : ""}${shown ? " selected" : ""}`}
      data-session-id={s.id}
      onClick={activate}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          activate();
        }
      }}
      onAuxClick={closeOnMiddleClick(ws, s.id)}
      onDoubleClick={props.onStartRename}
      onContextMenu={props.onMenu}
    >
      <div className="terminal-tab-line">
        <Icon name="prompt" style={{ color: sessionStatusColor(s, shown), flex: "none" }} />
        {renameField ?? <span className="terminal-tab-title">{title}</span>}
        {!editing && props.isSplit && <span className="terminal-badge">split</span>}
        {!editing && <ExitBadge session={s} />}
        <CloseButton ws={ws} session={s} title={title} stop />
      </div>
      {!compact && !editing && folder && <div className="terminal-tab-folder">{folder}</div>}
    </div>
  );
}

/** The header's name of the only session. */
export function SessionPill(props: SessionLabelProps) {
  const { ws, session: s, title, folder, renameField } = props;
  return (
    <div
      className="terminal-pill"
      data-session-id={s.id}
      onDoubleClick={props.onStartRename}
      onAuxClick={closeOnMiddleClick(ws, s.id)}
      onContextMenu={props.onMenu}
    >
      <Icon name="prompt" style={{ color: sessionStatusColor(s, true), flex: "none" }} />
      {renameField ?? <span className="terminal-tab-title">{title}</span>}
      {renameField === null && folder && <span className="terminal-folder-label">· {folder}</span>}
      <ExitBadge session={s} />
      <CloseButton ws={ws} session={s} title={title} />
    </div>
  );
}

/** The header's summary when there are several sessions. */
export function SessionsSummary(props: {
  ws: string;
  session: TerminalSessionInfo;
  title: string;
  folder: string | null;
  count: number;
  anyExited: boolean;
}) {
  const { ws, session, title, folder } = props;
  return (
    <div className="terminal-summary">
      <Icon name="prompt" style={{ color: sessionStatusColor(session, true), flex: "none" }} />
      <span className="terminal-tab-title">{title}</span>
      {folder && <span className="terminal-folder-label">{folder}</span>}
      <span className="terminal-count">{props.count} terminals</span>
      {props.anyExited && (
        <button
          type="button"
          className="terminal-text-button"
          onClick={() => void useTerminalStore.getState().closeExitedTerminals(ws)}
        >
          Close Exited
        </button>
      )}
    </div>
  );
}
