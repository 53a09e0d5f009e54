#include "state/state.h"

#include "base/git_readable.h"
#include "fs_ops/git_read_files.h"
#include "git_ops/git_ops.h"
#include "git_ops/held_git_locks.h"
#include "git_ops/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_overview.h"
#include "state/event_bus.h"
#include "state/workspace_repositories.h"
#include "workspace/workspace.h"

namespace lurvik {

void AppState::watch_workspace(std::string workspace_id, std::filesystem::path root) const {
    repositories->note(workspace_id, root);
    watcher->watch(std::move(workspace_id), std::move(root));
}

bool AppState::close_stores(std::chrono::milliseconds limit) const { return review_store->close(limit); }

std::vector<std::filesystem::path> AppState::remove_abandoned_git_locks() const {
    return held_git_locks::remove_abandoned();
}

void AppState::daemon_may_have_written() const { warm_status->changed_everywhere(); }

void AppState::unwatch_workspace(std::string workspace_id) const {
    warm_status->forget(workspace_id);
    repositories->forget(workspace_id);
    watcher->unwatch(std::move(workspace_id));
}

VoidResult AppState::git_files_readable(const std::string& workspace_id, const std::filesystem::path& root) const {
    if (auto bad = fs_ops::find_unreadable_git_file(root, *os->environment))
        return unexpected(fs_ops::unreadable_git_file_error(*bad, root));
    watcher->catch_up(workspace_id);
    if (auto files = watcher->git_rule_files_to_check(workspace_id)) {
        for (const auto& file : *files)
            if (auto reason = git_unreadable_reason(file, kGitTextFileLimit))
                return unexpected(fs_ops::unreadable_git_file_error({file, std::move(*reason)}, root));
    }
    return Ok{};
}

Result<proto::review::ReviewOverview> AppState::review_overview(const std::string& workspace_id,
                                                                const std::filesystem::path& root,
                                                                std::string_view baseline) const {
    return lurvik::review_overview(*warm_status, *review_store, workspace_id, root, baseline);
}

proto::WorkspaceInfo AppState::describe_workspace(const WorkspaceRecord& record,
                                                  std::chrono::steady_clock::time_point wait_until) const {
    if (auto readable = git_files_readable(record.id, record.root_path); !readable) {
        const bool is_repo = fs_ops::find_git_layout(record.root_path).has_value();
        return workspace_info(record, is_repo, std::nullopt,
                              [&]() -> Result<proto::review::ReviewOverview> { return unexpected(readable.error()); });
    }
    RepoMeta meta = warm_status->repo_meta(record.root_path, wait_until);
    return workspace_info(record, meta.is_repo, std::move(meta.branch), [&] {
        return lurvik::review_overview(*warm_status, *review_store, record.id, record.root_path, "HEAD", wait_until);
    });
}

std::optional<proto::events::ActiveEditorContext> AppState::get_active_context() const { return active_context->get(); }

void AppState::set_active_context(proto::events::ActiveEditorContext context) const {
    active_context->set(std::move(context));
}

}  // namespace lurvik
