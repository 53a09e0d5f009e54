#include "state/state.h"

#include <system_error>
#include <thread>

#include "base/git_readable.h"
#include "fs_ops/git_read_files.h"
#include "fs_ops/git_rule_files.h"
#include "git_ops/git_ops.h"
#include "git_ops/repository/git_worktrees.h"
#include "git_ops/repository/held_git_locks.h"
#include "git_ops/repository/repo_cache.h"
#include "git_ops/status/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_overview.h"
#include "state/change_announcer.h"
#include "state/deadline_work.h"
#include "state/event_bus.h"
#include "state/workspace_repositories.h"
#include "watcher/watcher.h"
#include "workspace/workspace.h"

namespace lurvik {

void AppState::watch_workspace(std::string workspace_id, std::filesystem::path root) const {
    repositories->note(workspace_id, root);
    // The repository's folders are watched wherever they lie: a linked worktree's own, and the
    // common one of refs, as found now (a repository made later in the root is its ".git").
    std::optional<watcher::GitFolders> git;
    if (auto layout = fs_ops::find_git_layout(root)) git = watcher::GitFolders{layout->gitdir, layout->common_dir};
    watcher->watch(std::move(workspace_id), std::move(root), std::move(git));
}

bool AppState::close_stores(std::chrono::milliseconds limit) const { return review_store->close(limit); }

std::vector<std::filesystem::path> AppState::remove_abandoned_git_locks() const {
    return held_git_locks::remove_abandoned();
}

void AppState::daemon_may_have_written() const { warm_status->changed_everywhere(); }

void AppState::unwatch_workspace(std::string workspace_id) const {
    warm_status->forget(workspace_id);
    repositories->forget(workspace_id);
    announcer->forget(workspace_id);
    watcher->unwatch(std::move(workspace_id));
}

namespace {

// The rule files in the workspace's folders that git must not be handed: found by a walk of
// their own while the watcher's first walk of them is still going on (which would otherwise be
// waited for), else from the watcher, caught up first.
VoidResult rule_files_readable(watcher::WorkspaceWatcher& watcher, const std::string& workspace_id,
                               const std::filesystem::path& root) {
    if (watcher.first_walk_pending(workspace_id)) {
        const std::string top = root.string();
        auto bad = fs_ops::find_unreadable_rule_file(
            root, [&](const std::string& path) { return watcher::should_ignore_watch_path(top, path); });
        if (bad) return unexpected(fs_ops::unreadable_git_file_error(*bad, root));
        return Ok{};
    }
    watcher.catch_up(workspace_id);
    if (auto files = watcher.git_rule_files_to_check(workspace_id)) {
        for (const auto& file : *files)
            if (auto reason = git_unreadable_reason(file, kGitTextFileLimit))
                return unexpected(fs_ops::unreadable_git_file_error({file, std::move(*reason)}, root));
    }
    return Ok{};
}

}  // namespace

VoidResult AppState::git_files_readable(const std::string& workspace_id, const std::filesystem::path& root) const {
    if (auto bad = fs_ops::find_unreadable_git_file(root, *os->environment))
        return unexpected(fs_ops::unreadable_git_file_error(*bad, root));
    return rule_files_readable(*watcher, workspace_id, root);
}

Result<proto::review::ReviewOverview> AppState::review_overview(const std::string& workspace_id,
                                                                const std::filesystem::path& root,
                                                                std::string_view baseline) const {
    return lurvik::review_overview(*warm_status, *review_store, workspace_id, root, baseline);
}

Result<std::unordered_map<std::string, std::uint64_t>> AppState::unreviewed_hunks(
    const std::string& workspace_id, const std::filesystem::path& root) const {
    return lurvik::unreviewed_hunks(*warm_status, *review_store, workspace_id, root);
}

VoidResult AppState::repository_files_readable(const std::filesystem::path& root,
                                               std::chrono::steady_clock::time_point wait_until) const {
    // Looked at off the caller's thread: an alternates chain or a slow disk costs this workspace
    // its answer, never the others of a list their turn.
    auto looked = git_files_checked->run(
        root.lexically_normal().string(),
        [root, environment = os->environment]() -> VoidResult {
            if (auto bad = fs_ops::find_unreadable_git_file(root, *environment))
                return unexpected(fs_ops::unreadable_git_file_error(*bad, root));
            return Ok{};
        },
        wait_until);
    if (!looked) return unexpected(repository_busy_error());
    return std::move(*looked);
}

proto::WorkspaceInfo AppState::describe_workspace(const WorkspaceRecord& record,
                                                  std::chrono::steady_clock::time_point wait_until) const {
    const auto asked_at = std::chrono::steady_clock::now();
    const std::filesystem::path& root = record.root_path;
    // What can be stuck is the folder: a registration made again shares its work.
    const std::string folder = root.lexically_normal().string();
    std::optional<RepoMeta> meta;
    VoidResult readable = repository_files_readable(root, wait_until);
    if (readable) {
        // Opening the repository and reading its index and HEAD opens no rule file: that goes on
        // while the rule files are looked at, which on a fresh registration walks every folder.
        const auto rules = [&] { readable = rule_files_readable(*watcher, record.id, root); };
        std::thread beside;
        try {
            beside = std::thread(rules);
        } catch (const std::system_error&) {
            rules();
        }
        // Counts being read for good may hold the repository: its branch is read from its files.
        meta = described->overdue(folder) ? quick_repo_meta(root) : warm_status->repo_meta(root, wait_until);
        if (beside.joinable()) beside.join();
    }
    const auto without_counts = [&](const DaemonError& why, bool is_repo, std::optional<std::string> branch) {
        return workspace_info(
            record, is_repo, std::move(branch), [&]() -> Result<std::uint64_t> { return unexpected(why); },
            [&]() -> Result<proto::review::ReviewOverview> { return unexpected(why); });
    };
    if (!readable) return without_counts(readable.error(), fs_ops::find_git_layout(root).has_value(), std::nullopt);
    proto::WorkspaceInfo info = without_counts(repository_busy_error(), meta->is_repo, std::move(meta->branch));
    if (!meta->is_repo) return info;
    // From the answers the tree and the overview keep: read once per change, whichever asks first.
    // On a thread of their own: git may block for good on a file it is not kept from (a loose
    // object), and the list answers all the same.
    auto counted = described->run(
        folder,
        [record, wait_until, asked_at, warm = warm_status, store = review_store] {
            const std::filesystem::path& root = record.root_path;
            return workspace_info(
                record, true, std::nullopt, [&] { return warm->listed_files(record.id, root, wait_until, asked_at); },
                [&] { return lurvik::review_overview(*warm, *store, record.id, root, "HEAD", wait_until); });
        },
        wait_until);
    if (counted) {
        info.changed_files = counted->changed_files;
        info.unreviewed_files = counted->unreviewed_files;
    }
    return info;
}

Result<std::vector<proto::git::GitWorktreeEntry>> AppState::worktrees(
    const std::filesystem::path& root, std::optional<std::chrono::steady_clock::time_point> wait_until) const {
    auto store = review_store;
    const RegisteredWorkspaceLister registered = [store]() -> Result<std::vector<RegisteredWorkspace>> {
        auto list = store->list_workspaces();
        if (!list) return unexpected(list.error());
        std::vector<RegisteredWorkspace> out;
        out.reserve(list->size());
        for (auto& w : *list) out.push_back({std::move(w.id), std::move(w.root_path)});
        return out;
    };
    std::optional<Result<std::vector<proto::git::GitWorktreeEntry>>> listed;
    auto ran = warm_status->repos()->with_repo(
        root,
        [&](git_repository* repo) {
            listed.emplace(list_worktrees(repo, root, registered, git_program_runner(*os->processes)));
        },
        wait_until, IndexUse::Unread);
    if (!ran) return unexpected(std::move(ran).error());
    if (!listed) return std::vector<proto::git::GitWorktreeEntry>{};  // no repository there
    return std::move(*listed);
}

std::optional<proto::events::ActiveEditorContext> AppState::get_active_context() const { return active_context->get(); }

void AppState::set_active_context(proto::events::ActiveEditorContext context) const {
    active_context->set(std::move(context));
}

}  // namespace lurvik
