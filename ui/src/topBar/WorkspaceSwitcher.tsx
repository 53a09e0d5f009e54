// The drop-down list of workspaces, git worktrees of the active workspace and projects found
// on the host. It opens and closes through the store's flag, so the shortcut opens it too.
import { useEffect, useRef } from "react";
import type { Bridge } from "../bridge/bridge";
import { Icon } from "../shared/Icon";
import { useAppStore } from "../stores/appStore";
import { switcherSections } from "./switcherSections";
import { withKey } from "../shared/keyBindings";
import { quietly } from "../shared/quietly";
import { openWorkspaceFolder } from "../remote/connectionActions";
import { LoadFailure } from "../shared/LoadFailure";
import type { GitWorktreeEntry } from "../api/wire";

const app = () => useAppStore.getState();
const noWorktrees: GitWorktreeEntry[] = [];

export function removalQuestion(name: string): string {
  return `Remove "${name}" from Lurvik? Its review notes, reviewed marks and terminals are removed with it; the folder stays on disk.`;
}

export function WorkspaceSwitcher(props: {
  bridge: Bridge;
  filter: string;
  onFilter(text: string): void;
  hostBrowsing: boolean;
}) {
  const { bridge, filter, onFilter, hostBrowsing } = props;
  const open = useAppStore((s) => s.workspaceSwitcherOpen);
  const workspaces = useAppStore((s) => s.workspaces);
  const worktreesFailure = useAppStore((s) => s.worktreesFailure);
  // Worktrees that could not be listed again are not offered as if current.
  const worktrees = useAppStore((s) => (s.worktreesFailure === null ? s.worktrees : noWorktrees));
  const discoveredProjects = useAppStore((s) => s.discoveredProjects);
  const activeId = useAppStore((s) => s.activeWorkspaceId);
  const container = useRef<HTMLDivElement>(null);
  const active = workspaces.find((w) => w.id === activeId) ?? null;

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!container.current?.contains(event.target as Node)) app().setWorkspaceSwitcherOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const close = () => app().setWorkspaceSwitcherOpen(false);
  const select = (id: string) => {
    close();
    quietly(app().selectWorkspace(id));
  };
  const openPath = (path: string) => {
    close();
    quietly(app().openWorkspaceByPath(path));
  };
  const remove = (id: string, name: string) => {
    // The workspace's notes, marks and terminals go with it, so the user confirms first; the
    // store's guard then asks about unsaved text the removal would drop.
    if (!window.confirm(removalQuestion(name))) return;
    quietly(app().removeWorkspace(id));
  };
  const browse = () => {
    close();
    quietly(openWorkspaceFolder(bridge));
  };

  const sections = open ? switcherSections({ workspaces, worktrees, discoveredProjects, filter }) : null;
  const empty =
    sections !== null && sections.workspaces.length + sections.worktrees.length + sections.discovered.length === 0;

  return (
    <div className="switcher" ref={container} data-lurvik-drag-region>
      <button
        type="button"
        className="switcher-button"
        title={withKey("Switch Workspace", "workspace_switcher")}
        aria-expanded={open}
        onClick={() => app().setWorkspaceSwitcherOpen(!app().workspaceSwitcherOpen)}
      >
        <span className="switcher-folder">
          <Icon name="folderOpen" />
        </span>
        <span className="switcher-name">{active ? active.name : "Open Project…"}</span>
        {active?.current_branch && (
          <span className="switcher-branch" title={active.current_branch}>
            <Icon name="branch" size={11} />
            <span className="switcher-branch-text">{active.current_branch}</span>
          </span>
        )}
        <Icon name="chevronDown" size={12} />
      </button>
      {sections && (
        <div className="switcher-dropdown tahoe-glass-popover" role="dialog" aria-label="Workspaces">
          <label className="switcher-filter">
            <Icon name="search" size={13} />
            <input
              autoFocus
              spellCheck={false}
              placeholder="Filter workspaces…"
              aria-label="Filter workspaces"
              value={filter}
              onChange={(e) => onFilter(e.target.value)}
            />
          </label>
          <div className="switcher-list">
            {sections.workspaces.map((w) => (
              <div
                key={w.id}
                className={`switcher-row${w.id === activeId ? " active" : ""}`}
                data-testid="switcher-workspace"
                data-workspace-id={w.id}
                role="button"
                tabIndex={0}
                onClick={() => select(w.id)}
              >
                <div className="switcher-row-main">
                  <div className="switcher-row-title">
                    <b>{w.name}</b>
                    {(w.unreviewed_files ?? 0) > 0 && <span className="switcher-badge">{w.unreviewed_files}</span>}
                  </div>
                  <div className="switcher-path font-mono-code">{w.root_path}</div>
                </div>
                <button
                  type="button"
                  className="switcher-trash"
                  title="Remove from Lurvik"
                  aria-label={`Remove ${w.name} from Lurvik`}
                  onClick={(event) => {
                    event.stopPropagation();
                    remove(w.id, w.name);
                  }}
                >
                  <Icon name="trash" size={13} />
                </button>
              </div>
            ))}
            {(sections.worktrees.length > 0 || worktreesFailure !== null) && (
              <div className="switcher-section">Git Worktrees</div>
            )}
            {worktreesFailure !== null && (
              <LoadFailure what="The worktrees could not be listed." reason={worktreesFailure} />
            )}
            {sections.worktrees.map((w) => (
              <div
                key={w.root_path}
                className={`switcher-row${w.registered_workspace_id && w.registered_workspace_id === activeId ? " active" : ""}`}
                data-testid="switcher-worktree"
                role="button"
                tabIndex={0}
                onClick={() => (w.registered_workspace_id ? select(w.registered_workspace_id) : openPath(w.root_path))}
              >
                <Icon name="branch" size={13} className="switcher-row-icon" />
                <div className="switcher-row-main">
                  <div className="switcher-row-title">{w.branch ?? w.name}</div>
                  <div className="switcher-path font-mono-code">{w.root_path}</div>
                </div>
                {!w.registered_workspace_id && <span className="switcher-open-tag">Open</span>}
              </div>
            ))}
            {sections.discovered.length > 0 && <div className="switcher-section">T3 Projects &amp; Worktrees</div>}
            {sections.discovered.map((p) => (
              <div
                key={p.root_path}
                className="switcher-row"
                data-testid="switcher-project"
                role="button"
                tabIndex={0}
                onClick={() => openPath(p.root_path)}
              >
                <span className="switcher-row-icon">
                  <Icon name="layers" />
                </span>
                <div className="switcher-row-main">
                  <div className="switcher-row-title">
                    {p.parent_project ? `${p.parent_project} / ${p.name}` : p.name}
                    {p.current_branch && <span className="switcher-chip">{p.current_branch}</span>}
                  </div>
                  <div className="switcher-path font-mono-code">{p.root_path}</div>
                </div>
                <span className="switcher-open-tag">Open</span>
              </div>
            ))}
            {empty && <div className="switcher-empty">No matching workspaces</div>}
          </div>
          <button type="button" className="switcher-footer" onClick={browse}>
            <Icon name="plus" size={13} />
            {hostBrowsing ? "Browse Host Projects & Folders…" : "Open Workspace Folder…"}
          </button>
        </div>
      )}
    </div>
  );
}
