#pragma once
// The registered workspace a route names, looked up the one way every route does.

#include <string_view>

#include "server/http/http_message.h"
#include "review/review_store.h"
#include "state/state.h"

namespace lurvik {

// NotFound "workspace not found: {id}" when the store has no such workspace (or there is
// no store).
Result<WorkspaceRecord> find_workspace(const AppState& state, std::string_view id);
// The same for the route's `{id}` path parameter.
Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req);

}  // namespace lurvik
