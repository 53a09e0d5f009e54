import { useState, type CSSProperties } from "react";
import { daemonClient } from "../api/daemonClient";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { pageGuard } from "../stores/pageStores";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";
import { quietly } from "../shared/quietly";
import { gitStatusBadge } from "../fileTree/gitStatusBadge";
import type { GitChangedFile, GitStatusSummary } from "../api/wire";
import { commitAllowed, commitRefusal, committedMessage, discardFileQuestion } from "./commitRules";
import "./gitChanges.css";
import { useCommitMessage } from "./useCommitMessage";
import { keyLabel } from "../shared/keyBindings";
import { Icon } from "../shared/Icon";
import { failureToast } from "../stores/toast";
import { errorMessage } from "../shared/errorMessage";
import { VirtualList } from "../shared/VirtualList";
import { LoadFailure } from "../shared/LoadFailure";

interface ChangesSection {
  kind: "section";
  title: string;
  files: GitChangedFile[];
  staged: boolean;
}
/** The panel's list: each section's heading, then its files. */
type ChangesRow = ChangesSection | { kind: "file"; file: GitChangedFile; section: ChangesSection };

export const CHANGES_SECTION_HEIGHT = 26;
export const CHANGES_ROW_HEIGHT = 22;

function changesRows(title: string, files: GitChangedFile[], staged: boolean): ChangesRow[] {
  const section: ChangesSection = { kind: "section", title, files, staged };
  return [section, ...files.map((file) => ({ kind: "file" as const, file, section }))];
}
const changesRowHeight = (r: ChangesRow) => (r.kind === "section" ? CHANGES_SECTION_HEIGHT : CHANGES_ROW_HEIGHT);
const changesRowKey = (r: ChangesRow) => (r.kind === "section" ? r.title : `${r.section.staged}:${r.file.path}`);

/** The sidebar's "Changes" tab: branch, commit box, staged and unstaged files. */
export function GitChangesPanel() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const status = useAppStore((s) => s.gitStatus);
  const failure = useAppStore((s) => s.changesFailure);
  const app = useAppStore.getState;
  const [message, setMessage, takeSent] = useCommitMessage(workspaceId);
  const [amend, setAmend] = useState(false);
  const [busy, setBusy] = useState(false);
  // Why the last commit was refused (a hook's output can run to many lines), kept in view under
  // the box until the next attempt, a dismissal, or the next reading of the status (what refused
  // it, a lock left behind say, may be gone by then); only for the workspace it was made in.
  const [refusal, setRefusal] = useState<{
    workspaceId: string;
    reason: string;
    status: GitStatusSummary | null;
  } | null>(null);

  if (workspaceId === null || (status === null && failure === null))
    return <div className="git-panel-empty">No repository status loaded.</div>;
  if (failure === null && status !== null && !status.is_repo)
    return <div className="git-panel-empty">This workspace is not a Git repository.</div>;

  // Where the status could not be read, nothing of an earlier reading shows: the reason and a
  // Retry stand in for the branch and the lists; the commit box keeps what was typed.
  const known = failure === null ? status : null;
  const stagedCount = known?.staged.length ?? 0;
  const canCommit = known !== null && commitAllowed({ busy, message, stagedCount, amend });

  // Stage, unstage and discard: a failure is one error toast; the lists follow the next reload,
  // one read of each kind (the daemon's events of the change read nothing more).
  // The commit box is held only until the daemon has answered: the index is final then, and a
  // reload that waits behind others must not swallow a commit typed meanwhile.
  const run = async (send: () => Promise<unknown>, fallback: string) => {
    setBusy(true);
    try {
      await app().ownGitWrite(send);
    } catch (err) {
      app().pushToast(failureToast(err, fallback));
      return;
    } finally {
      setBusy(false);
    }
    try {
      await app().refreshGitAndReview();
    } catch (err) {
      app().pushToast(failureToast(err, fallback));
    }
  };
  const stage = (paths: string[]) =>
    paths.length > 0 && void run(() => daemonClient.stageFiles(workspaceId, { paths }), "Stage failed");
  const unstage = (paths: string[]) =>
    paths.length > 0 && void run(() => daemonClient.unstageFiles(workspaceId, { paths }), "Unstage failed");
  const discard = (file: GitChangedFile) => {
    // The unsaved text of the file (the review's edit, a code tab's) is named and, once the user
    // agreed and the changes are gone, let go of: the holders show the disk's text, one undo away.
    const unsaved = pageGuard
      .unsavedFiles()
      .filter(
        (f) => f.workspaceId === workspaceId && f.path === file.path && f.place !== "note" && f.place !== "codeNote",
      );
    if (!window.confirm(discardFileQuestion(file.path, unsaved))) return;
    void run(async () => {
      await daemonClient.discardFiles(workspaceId, { paths: [file.path] });
      for (const held of unsaved) {
        if (held.place === "review") pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.dropEdit());
        else quietly(useEditorStore.getState().reloadFromDisk(workspaceId, file.path));
      }
    }, "Discard failed");
  };

  const commit = async () => {
    const typed = message;
    const text = typed.trim();
    if (text === "" || !canCommit) return;
    setBusy(true);
    setRefusal(null);
    let sha: string;
    try {
      ({ sha } = await app().ownGitWrite(() => daemonClient.commit(workspaceId, { message: text, amend })));
    } catch (err) {
      app().pushToast({ kind: "error", message: "Commit failed" });
      setRefusal({ workspaceId, reason: errorMessage(err, "Commit failed"), status: app().gitStatus });
      setBusy(false);
      return;
    }
    takeSent(typed);
    setAmend(false);
    app().pushToast({ kind: "info", message: committedMessage(sha) });
    // The commit stands whatever the reload after it meets.
    try {
      await app().refreshGitAndReview();
    } catch (err) {
      app().pushToast(failureToast(err, "Failed reloading the git status"));
    } finally {
      setBusy(false);
    }
  };

  const open = (path: string) => {
    app().setMode("review");
    void app().goToReviewFile(path);
  };

  const row = (file: GitChangedFile, staged: boolean, style: CSSProperties) => {
    const badge = gitStatusBadge(file.status);
    return (
      <div
        className="git-panel-row"
        style={style}
        role="button"
        tabIndex={0}
        data-path={file.path}
        onClick={() => open(file.path)}
      >
        <span className="git-panel-path">{file.path}</span>
        <span className="git-panel-actions">
          {staged ? (
            <button
              type="button"
              title="Unstage File"
              aria-label="Unstage File"
              onClick={(e) => (e.stopPropagation(), unstage([file.path]))}
            >
              <span aria-hidden>−</span>
            </button>
          ) : (
            <>
              <button
                type="button"
                className="git-panel-discard"
                title="Discard File Changes"
                aria-label="Discard File Changes"
                onClick={(e) => (e.stopPropagation(), discard(file))}
              >
                <span aria-hidden>↺</span>
              </button>
              <button
                type="button"
                className="git-panel-stage"
                title="Stage File"
                aria-label="Stage File"
                onClick={(e) => (e.stopPropagation(), stage([file.path]))}
              >
                <span aria-hidden>+</span>
              </button>
            </>
          )}
        </span>
        <span className="git-panel-letter" style={{ color: badge ? `var(${badge.color})` : undefined }}>
          {badge?.letter}
        </span>
      </div>
    );
  };

  // A heading "<TITLE> (<n>)" with its all-at-once action, then one row per file.
  const heading = (section: ChangesSection, style: CSSProperties) => (
    <div className="git-panel-section" style={style}>
      <span>
        {section.title.toUpperCase()} ({section.files.length})
      </span>
      {section.files.length > 0 && (
        <button
          type="button"
          className="git-panel-link"
          onClick={() => (section.staged ? unstage : stage)(section.files.map((f) => f.path))}
        >
          {section.staged ? "Unstage All" : "Stage All"}
        </button>
      )}
    </div>
  );
  const rows =
    known === null
      ? []
      : [...changesRows("Staged", known.staged, true), ...changesRows("Unstaged", known.unstaged, false)];

  return (
    <div className="git-panel" data-testid="git-changes-panel">
      {known !== null && (
        <div className="git-panel-branch">
          <Icon name="branch" size={12} />
          <span className="git-panel-branch-name">{known.branch ?? "HEAD"}</span>
          <span className="git-panel-spacer" />
          {known.ahead > 0 && <span style={{ color: "var(--status-add)" }}>↑{known.ahead}</span>}
          {known.behind > 0 && <span style={{ color: "var(--status-mod)" }}>↓{known.behind}</span>}
        </div>
      )}
      <div className="git-panel-commit">
        <textarea
          rows={3}
          value={message}
          placeholder={`Commit message (${keyLabel("submit_text")} to commit)…`}
          onChange={(e) => setMessage(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              // The key always answers: a commit, or why there is none.
              const refusal =
                known === null
                  ? "Not committed: the git status could not be read"
                  : commitRefusal({ busy, stagedCount, amend });
              if (canCommit) void commit();
              else if (refusal !== null) app().pushToast({ kind: "info", message: refusal });
            }
          }}
        />
        <div className="git-panel-commit-row">
          <label>
            <input type="checkbox" checked={amend} onChange={(e) => setAmend(e.target.checked)} /> Amend HEAD
          </label>
          <button type="button" className="git-panel-commit-button" disabled={!canCommit} onClick={() => void commit()}>
            <span aria-hidden>✓</span> Commit
          </button>
        </div>
        {refusal?.workspaceId === workspaceId && refusal.status === status && (
          <div className="git-panel-commit-refusal" role="alert">
            <pre>{refusal.reason}</pre>
            <button type="button" className="icon-btn" aria-label="Dismiss" onClick={() => setRefusal(null)}>
              <Icon name="close" />
            </button>
          </div>
        )}
      </div>
      {failure !== null && (
        <LoadFailure
          what="The git status could not be read."
          reason={failure}
          onRetry={() =>
            void app()
              .refreshGitAndReview()
              .catch(() => {})
          }
        />
      )}
      <VirtualList
        items={rows}
        heightOf={changesRowHeight}
        keyOf={changesRowKey}
        className="git-panel-lists"
        renderItem={(r, _index, style) =>
          r.kind === "section" ? heading(r, style) : row(r.file, r.section.staged, style)
        }
      />
    </div>
  );
}
