#pragma once
// The registered workspace a route names, looked up the one way every route does, and the list
// of registered workspaces the host services are handed.

#include <string_view>
#include <vector>

#include "review/review_store.h"
#include "review/workspace_roots.h"
#include "server/http/http_message.h"
#include "state/state.h"

namespace lurvik::routes {

// NotFound "workspace not found: {id}" when the store has no such workspace (or there is
// no store).
Result<WorkspaceRecord> find_workspace(const AppState& state, std::string_view id);
// The same, for a route that reads or changes what lies in the workspace's folder: also the
// NotFound naming the folder when it is gone (moved away, deleted).
Result<WorkspaceRecord> find_present_workspace(const AppState& state, std::string_view id);
// The same for the route's `{id}` path parameter.
Result<WorkspaceRecord> workspace_of_request(const AppState& state, const Request& req);

// The same for a route that asks git about the workspace (its folder present): also the Conflict naming a file git
// opens by name that it must not be handed (AppState::git_files_readable).
Result<WorkspaceRecord> find_git_workspace(const AppState& state, std::string_view id);
Result<WorkspaceRecord> git_workspace_of_request(const AppState& state, const Request& req);

// Every registered workspace with its stored root; none when the store cannot list them.
std::vector<RegisteredWorkspace> registered_workspaces(const AppState& state);

}  // namespace lurvik::routes
