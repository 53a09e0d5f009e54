/*
 * Turns a workspace id into its stored record through a ladder of lookups, each built on the one
 * before: the store's record, then the folder on disk, then the files git would read. The first
 * failure is handed back at once, so a missing folder is reported before git's files are looked
 * at. Callers pick the rung by what they are about to touch.
 */
#include "server/routes/route_workspace.h"

#include "workspace/workspace.h"

namespace lurvik::routes {

Result<WorkspaceRecord> find_workspace(const AppState& state, std::string_view id) {
    return state.review_store->get_workspace(id);
}

Result<WorkspaceRecord> find_present_workspace(const AppState& state, std::string_view id) {
    auto workspace = find_workspace(state, id);
    if (!workspace) return workspace;
    if (auto present = workspace_root_present(workspace->root_path); !present)
        return unexpected(std::move(present).error());
    return workspace;
}

Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req) {
    return find_present_workspace(state, req.param("id"));
}

Result<WorkspaceRecord> find_git_workspace(const AppState& state, std::string_view id) {
    auto workspace = find_present_workspace(state, id);
    if (!workspace) return workspace;
    if (auto readable = state.git_files_readable(workspace->id, workspace->root_path); !readable)
        return unexpected(std::move(readable).error());
    return workspace;
}

Result<WorkspaceRecord> git_workspace_of_request(const AppState& state, const Request& req) {
    return find_git_workspace(state, req.param("id"));
}

std::vector<RegisteredWorkspace> registered_workspaces(const AppState& state) {
    std::vector<RegisteredWorkspace> registered;
    // A failed listing skips the loop and leaves the vector empty, so a caller cannot tell it from
    // a store without workspaces.
    if (auto list = state.review_store->list_workspaces()) {
        for (auto& w : *list) registered.push_back({w.id, w.root_path});
    }
    return registered;
}

}  // namespace lurvik::routes
