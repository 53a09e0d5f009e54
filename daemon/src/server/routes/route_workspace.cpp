#include "server/routes/route_workspace.h"

#include <fmt/format.h>


namespace lurvik {

Result<WorkspaceRecord> find_workspace(const AppState& state, std::string_view id) {
    if (!state.review_store) return unexpected(DaemonError::not_found(fmt::format("workspace not found: {}", id)));
    return state.review_store->get_workspace(id);
}

Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req) {
    return find_workspace(state, req.param("id"));
}

}  // namespace lurvik
