#include "state/state.h"

#include "git_ops/git_ops.h"
#include "git_ops/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_overview.h"
#include "state/event_bus.h"
#include "workspace/workspace.h"

namespace lurvik {

void AppState::watch_workspace(std::string workspace_id, std::filesystem::path root) const {
    watcher->watch(std::move(workspace_id), std::move(root));
}

void AppState::daemon_may_have_written() const { warm_status->changed_everywhere(); }

void AppState::unwatch_workspace(std::string workspace_id) const {
    warm_status->forget(workspace_id);
    watcher->unwatch(std::move(workspace_id));
}

Result<proto::review::ReviewOverview> AppState::review_overview(const std::string& workspace_id,
                                                                const std::filesystem::path& root,
                                                                std::string_view baseline) const {
    return lurvik::review_overview(*warm_status, *review_store, workspace_id, root, baseline);
}

proto::WorkspaceInfo AppState::describe_workspace(const WorkspaceRecord& record) const {
    RepoMeta meta = warm_status->repo_meta(record.root_path);
    return workspace_info(record, meta.is_repo, std::move(meta.branch),
                          [&] { return review_overview(record.id, record.root_path, "HEAD"); });
}

std::optional<proto::events::ActiveEditorContext> AppState::get_active_context() const { return active_context->get(); }

void AppState::set_active_context(proto::events::ActiveEditorContext context) const {
    active_context->set(std::move(context));
}

}  // namespace lurvik
