// Workspace routes: list, register, discover and remove workspaces.
#include <fmt/format.h>

#include "fs_ops/git_read_files.h"
#include "git_ops/git_ops.h"
#include "host/t3_discovery.h"
#include "review/review_store.h"
#include "server/http/request_readers.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "terminal/terminal.h"
#include "workspace/workspace.h"

namespace lurvik::routes {

// Keeps the list of registered workspaces in step with the watcher and the terminals. Registering
// stores the record first and then starts watching it; removing deletes the record and then stops
// the watch and closes its terminals. Listing and registering both describe a workspace under a
// time limit, and discovery looks for projects on the host without registering any.
Response list_workspaces(const AppState& state, Request&) {
    auto list = state.review_store->list_workspaces();
    if (!list) return Response::error(list.error());
    std::vector<proto::WorkspaceInfo> infos;
    infos.reserve(list->size());
    // One deadline is set before the loop and shared by the whole list, so five workspaces have
    // one kDescribeWait between them, not five in a row.
    const auto until = std::chrono::steady_clock::now() + kDescribeWait;
    for (const auto& record : *list) {
        // Every listing hands the watcher every workspace again, including those stored before start-up.
        state.watch_workspace(record.id, record.root_path);
        infos.push_back(state.describe_workspace(record, until));
    }
    return Response::json(infos);
}

Response create_workspace(const AppState& state, Request& req) {
    auto body = read_json_body<proto::CreateWorkspaceReq>(req);
    if (!body) return std::move(body.error());
    auto record = register_workspace(*state.review_store, body->root_path);
    if (!record) return Response::error(record.error());
    state.watch_workspace(record->id, record->root_path);
    return Response::json(state.describe_workspace(*record, std::chrono::steady_clock::now() + kDescribeWait));
}

Response discover_workspaces(const AppState& state, Request&) {
    const auto registered = registered_workspaces(state);
    // Found folders are not watched: their repository's own files are looked at before git is.
    auto branch_of = [&state](const std::filesystem::path& p) -> std::optional<std::string> {
        // A folder with such a file is reported without a branch, and quick_repo_meta is not run
        // on it.
        if (fs_ops::find_unreadable_git_file(p, *state.os->environment)) return std::nullopt;
        return quick_repo_meta(p).branch;
    };
    return Response::json(discover_host_projects(*state.os->environment, WorkspaceRoots(registered), branch_of));
}

Response delete_workspace(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto deleted = state.review_store->delete_workspace(id);
    if (!deleted) return Response::error(deleted.error());
    // False means no record had this id; returning here leaves the watcher and the terminals
    // untouched.
    if (!*deleted) return Response::error(DaemonError::not_found(fmt::format("workspace not found: {}", id)));
    // Comes after the delete: a failed delete must leave the workspace working, and a listing run
    // while the record still existed would hand it to the watcher again.
    state.unwatch_workspace(id);
    state.terminals->close_workspace_sessions(id);
    return deleted_reply();
}

}  // namespace lurvik::routes
