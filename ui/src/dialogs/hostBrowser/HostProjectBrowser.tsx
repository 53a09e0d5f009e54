import { useEffect, useRef, useState, type FormEvent } from "react";
import { daemonClient } from "../../api/daemonClient";
import type { BrowseDirEntry, BrowseDirResp, BrowseShortcut, DiscoveredProject } from "../../api/wire";
import { errorMessage } from "../../shared/errorMessage";
import { platformWords } from "../../shared/platformWords";
import { useAppStore } from "../../stores/appStore";
import { hostPathPlaceholder } from "./hostPathPlaceholder";
import { Icon, type IconName } from "../../shared/Icon";
import { ErrorBox, ModalFrame, ModalHeader } from "../ModalFrame";
import { filterEntries, filterProjects, openLabel } from "./hostFilter";

type Tab = "discovered" | "browse";

const SHORTCUT_ICONS: Record<string, IconName> = { home: "house", t3: "layers" };

function sourceChip(project: DiscoveredProject): string {
  if (project.source === "T3Worktree")
    return project.parent_project ? `Worktree · ${project.parent_project}` : "Worktree";
  return project.source === "T3Project" ? "T3 Project" : "Repo";
}

/** A row's own open button; its click does not also reach the row. */
function RowOpenButton({ label, onOpen }: { label: string; onOpen: () => void }) {
  return (
    <button
      type="button"
      className="modal-button modal-button-small"
      onClick={(event) => {
        event.stopPropagation();
        onOpen();
      }}
    >
      {label}
    </button>
  );
}

/** A folder the daemon cannot name exactly: listed, with the reason, but neither opened nor browsed. */
function UnopenableFolderRow({ entry }: { entry: BrowseDirEntry }) {
  return (
    <div className="host-row unopenable" aria-disabled="true" data-testid="host-folder-row">
      <Icon name="folder" size={16} className="host-row-icon" />
      <div className="host-row-text">
        <div className="host-row-line">
          <span className="host-row-name">{entry.name}</span>
          {entry.is_git_repo ? <span className="modal-chip">Git</span> : null}
        </div>
        <div className="host-row-reason">Cannot be opened: {entry.unopenable_reason}</div>
      </div>
    </div>
  );
}

/**
 * Opens a project on the daemon's host where the native folder dialog cannot serve: the
 * projects the daemon discovered, or a folder browser over the host's file system.
 */
export function HostProjectBrowser() {
  const open = useAppStore((s) => s.remotePathModalOpen);
  const setOpen = useAppStore((s) => s.setRemotePathModalOpen);
  const projects = useAppStore((s) => s.discoveredProjects);
  const activeId = useAppStore((s) => s.activeWorkspaceId);
  const hostInfo = useAppStore((s) => s.hostInfo);
  const hostName = useAppStore((s) => s.connectedHostName);
  const connectedBaseUrl = useAppStore((s) => s.connectedBaseUrl);

  const [tab, setTab] = useState<Tab>("discovered");
  const [filter, setFilter] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [listing, setListing] = useState<BrowseDirResp | null>(null);
  const [pathField, setPathField] = useState("");
  const [showHidden, setShowHidden] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const filterField = useRef<HTMLInputElement>(null);
  // Only the newest listing request may change the view; one for a former host never does.
  const browseRound = useRef(0);
  const listingRef = useRef(listing);
  listingRef.current = listing;

  const browse = async (path: string, hidden = showHidden) => {
    const round = ++browseRound.current;
    setLoading(true);
    setError(null);
    try {
      const answer = await daemonClient.browseHostDir(path, hidden);
      if (round !== browseRound.current) return;
      setListing(answer);
      setPathField(answer.current_path);
    } catch (failure) {
      if (round !== browseRound.current) return;
      setError(errorMessage(failure, "Unable to browse host directory"));
    } finally {
      if (round === browseRound.current) setLoading(false);
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    try {
      await useAppStore.getState().refreshDiscoveredProjects();
    } catch {
      // The earlier list stays.
    } finally {
      setRefreshing(false);
    }
  };

  const openPath = async (path: string, registeredId: string | null) => {
    setOpen(false);
    const app = useAppStore.getState();
    if (registeredId) await app.selectWorkspace(registeredId).catch(() => {});
    else await app.openWorkspaceByPath(path);
  };

  // Another daemon: its default folder is listed at the next opening.
  const listedBaseUrl = useRef(connectedBaseUrl);
  useEffect(() => {
    if (listedBaseUrl.current === connectedBaseUrl) return;
    listedBaseUrl.current = connectedBaseUrl;
    browseRound.current++;
    listingRef.current = null;
    setListing(null);
    setPathField("");
    setError(null);
    setLoading(false);
  }, [connectedBaseUrl]);

  useEffect(() => {
    if (!open) return;
    void refresh();
    if (!listingRef.current) void browse("");
    filterField.current?.focus();
    // Runs on each opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  if (!open) return null;
  const close = () => setOpen(false);
  const chooseBrowseTab = () => {
    setTab("browse");
    if (!listing) void browse("");
  };
  const shownProjects = filterProjects(projects, filter);
  const shownEntries = listing ? filterEntries(listing.entries, filter) : [];
  const trimmedPath = pathField.trim();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void browse(pathField);
  };
  const toggleHidden = () => {
    const next = !showHidden;
    setShowHidden(next);
    void browse(pathField.trim() !== "" ? pathField : (listing?.current_path ?? ""), next);
  };

  return (
    <ModalFrame label="Open Project on Host" onClose={close} maxWidth={680} className="host-browser">
      <ModalHeader
        title={`Open Project on ${hostName || platformWords().unnamedHost}`}
        subtitle="Jump directly to T3 Code projects and active worktrees, or browse directories on the host machine."
        closeLabel="Close remote project browser"
        onClose={close}
      />

      <div className="modal-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "discovered"}
          className={`modal-tab ${tab === "discovered" ? "selected" : ""}`}
          onClick={() => setTab("discovered")}
        >
          <Icon name="sparkles" size={13} /> T3 Projects &amp; Worktrees ({projects.length})
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "browse"}
          className={`modal-tab ${tab === "browse" ? "selected" : ""}`}
          onClick={chooseBrowseTab}
        >
          <Icon name="folder" size={13} /> Browse Host Folders
        </button>
      </div>

      <div className="host-filter-row">
        <Icon name="search" />
        <input
          ref={filterField}
          className="modal-input host-filter"
          aria-label="Filter"
          value={filter}
          placeholder={
            tab === "discovered" ? "Filter T3 projects, branches, or paths…" : "Filter folders in current directory…"
          }
          onChange={(e) => setFilter(e.target.value)}
        />
        {tab === "discovered" ? (
          <button
            type="button"
            className="modal-icon-button"
            title="Refresh T3 projects"
            aria-label="Refresh T3 projects"
            disabled={refreshing}
            onClick={() => void refresh()}
          >
            <Icon name="refresh" className={refreshing ? "modal-spin" : undefined} />
          </button>
        ) : null}
      </div>

      {tab === "discovered" ? (
        <div className="host-list host-list-projects">
          {shownProjects.length === 0 ? (
            <div className="host-empty">
              <span>
                {refreshing ? "Scanning T3 projects and worktrees…" : "No matching T3 projects or worktrees found."}
              </span>
              <button type="button" className="modal-button" onClick={chooseBrowseTab}>
                Browse Host Folders Instead
              </button>
            </div>
          ) : (
            shownProjects.map((project) => {
              const label = openLabel(project.registered_workspace_id, activeId);
              return (
                <div
                  key={project.root_path}
                  className={`host-row ${label === "Active" ? "active" : ""}`}
                  data-testid="host-project-row"
                  onClick={() => void openPath(project.root_path, project.registered_workspace_id)}
                >
                  <Icon
                    name={project.source === "T3Worktree" ? "layers" : "folderGit"}
                    size={16}
                    className="host-row-icon"
                  />
                  <div className="host-row-text">
                    <div className="host-row-line">
                      <strong className="host-row-name">{project.name}</strong>
                      <span className="modal-chip">{sourceChip(project)}</span>
                      {project.current_branch ? (
                        <span className="modal-chip host-branch" title={project.current_branch}>
                          <Icon name="branch" size={11} /> {project.current_branch}
                        </span>
                      ) : null}
                    </div>
                    <div className="host-row-path">{project.root_path}</div>
                  </div>
                  <RowOpenButton
                    label={label}
                    onOpen={() => void openPath(project.root_path, project.registered_workspace_id)}
                  />
                </div>
              );
            })
          )}
        </div>
      ) : (
        <>
          {listing && listing.shortcuts.length > 0 ? (
            <div className="host-shortcuts">
              {listing.shortcuts.map((shortcut: BrowseShortcut) => (
                <button
                  key={shortcut.path}
                  type="button"
                  className={`modal-chip host-shortcut ${shortcut.path === listing.current_path ? "current" : ""}`}
                  onClick={() => void browse(shortcut.path)}
                >
                  <Icon name={SHORTCUT_ICONS[shortcut.kind] ?? "drive"} size={12} /> {shortcut.label}
                </button>
              ))}
            </div>
          ) : null}
          <form className="host-path-form" onSubmit={submit}>
            <button
              type="button"
              className="modal-icon-button"
              title="Parent Directory"
              aria-label="Parent Directory"
              disabled={loading || !listing?.parent_path}
              onClick={() => listing?.parent_path && void browse(listing.parent_path)}
            >
              <Icon name="arrowUp" />
            </button>
            <input
              className="modal-input host-path-field"
              aria-label="Host folder path"
              placeholder={hostPathPlaceholder(hostInfo)}
              value={pathField}
              spellCheck={false}
              onChange={(e) => setPathField(e.target.value)}
            />
            <button
              type="button"
              className={`modal-icon-button ${showHidden ? "accent" : ""}`}
              title={showHidden ? "Hide dotfolders" : "Show hidden dotfolders"}
              aria-label={showHidden ? "Hide dotfolders" : "Show hidden dotfolders"}
              aria-pressed={showHidden}
              onClick={toggleHidden}
            >
              <Icon name={showHidden ? "eye" : "eyeOff"} />
            </button>
            <button type="submit" className="modal-button" disabled={loading}>
              Go
            </button>
            <button
              type="button"
              className="modal-button modal-button-accent"
              disabled={trimmedPath === "" && !listing}
              onClick={() => void openPath(trimmedPath !== "" ? trimmedPath : listing!.current_path, null)}
            >
              Open Folder
            </button>
          </form>
          <ErrorBox message={error} />
          <div className="host-list host-list-folders">
            {loading ? (
              <div className="host-empty">
                <Icon name="loader" className="modal-spin" /> Loading host folders…
              </div>
            ) : shownEntries.length === 0 ? (
              <div className="host-empty">
                No subdirectories in this folder. Click Open Folder above to open it directly.
              </div>
            ) : (
              shownEntries.map((entry) => {
                if (entry.unopenable_reason !== null) return <UnopenableFolderRow key={entry.path} entry={entry} />;
                const label = openLabel(entry.registered_workspace_id, activeId);
                return (
                  <div
                    key={entry.path}
                    className="host-row"
                    data-testid="host-folder-row"
                    onClick={() => void browse(entry.path)}
                  >
                    <Icon
                      name={entry.is_git_repo ? "folderGit" : "folder"}
                      size={16}
                      className={entry.is_git_repo ? "host-row-icon accent" : "host-row-icon"}
                    />
                    <span className="host-row-name">{entry.name}</span>
                    {entry.is_git_repo ? <span className="modal-chip">Git</span> : null}
                    <span className="host-row-spacer" />
                    <RowOpenButton
                      label={label}
                      onOpen={() => void openPath(entry.path, entry.registered_workspace_id)}
                    />
                    <Icon name="chevronRight" className="host-row-chevron" />
                  </div>
                );
              })
            )}
          </div>
        </>
      )}
    </ModalFrame>
  );
}
