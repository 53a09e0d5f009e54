#include "server/routes/route_workspace.h"

namespace lurvik {

Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req) {
    std::string id(req.param("id"));
    if (!state.review_store) return unexpected(DaemonError::not_found("workspace not found: " + id));
    return state.review_store->get_workspace(id);
}

}  // namespace lurvik
