#include "server/routes/route_workspace.h"

namespace lurvik {

Result<WorkspaceRecord> find_workspace(const AppState& state, std::string_view id) {
    return state.review_store->get_workspace(id);
}

Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req) {
    return find_workspace(state, req.param("id"));
}

}  // namespace lurvik
