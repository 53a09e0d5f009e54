#pragma once
// The registered workspace a route's `{id}` path parameter names.

#include "server/http/http_message.h"
#include "review/review_store.h"
#include "state/state.h"

namespace lurvik {

// NotFound "workspace not found: {id}" when the store has no such workspace (or no store).
Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req);

}  // namespace lurvik
