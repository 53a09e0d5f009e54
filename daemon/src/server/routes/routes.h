#pragma once
// Every API handler. Each group of routes is defined in its own routes_<group>.cpp; the
// table that maps paths to them is api_routes.cpp. A handler spells out its steps in order:
// it reads its path parameters, query record or body (request_readers.h), finds the workspace,
// calls the engine, puts the change's events on the bus after a success, and answers; each
// failed step answers its error at once.

#include "server/http/http_message.h"
#include "state/state.h"

namespace lurvik::routes {

// routes_workspaces.cpp
Response list_workspaces(const AppState& state, Request& req);
Response create_workspace(const AppState& state, Request& req);
Response discover_workspaces(const AppState& state, Request& req);
Response delete_workspace(const AppState& state, Request& req);

// routes_host.cpp
Response get_host_info(const AppState& state, Request& req);
Response browse_fs(const AppState& state, Request& req);

// routes_files.cpp
Response get_file_tree(const AppState& state, Request& req);
Response list_flat_files(const AppState& state, Request& req);
Response read_file(const AppState& state, Request& req);
Response write_file(const AppState& state, Request& req);
Response search_workspace_handler(const AppState& state, Request& req);
Response create_entry(const AppState& state, Request& req);
Response rename_entry(const AppState& state, Request& req);
Response delete_entry(const AppState& state, Request& req);

// routes_git_read.cpp (status, diff), routes_git_change.cpp (stage ... commit),
// routes_git_history.cpp (refs, worktrees, graph, commit detail)
Response get_git_status(const AppState& state, Request& req);
Response get_git_diff(const AppState& state, Request& req);
Response get_git_refs(const AppState& state, Request& req);
Response get_git_worktrees(const AppState& state, Request& req);
Response stage_files(const AppState& state, Request& req);
Response unstage_files(const AppState& state, Request& req);
Response discard_files(const AppState& state, Request& req);
Response hunk_action(const AppState& state, Request& req);
Response create_commit(const AppState& state, Request& req);
Response get_commit_graph(const AppState& state, Request& req);
Response get_commit_detail(const AppState& state, Request& req);

// routes_review.cpp
Response get_review_overview(const AppState& state, Request& req);
Response mark_reviewed(const AppState& state, Request& req);
Response list_review_notes_handler(const AppState& state, Request& req);
Response create_review_note_handler(const AppState& state, Request& req);
Response update_review_note_handler(const AppState& state, Request& req);
Response delete_review_note_handler(const AppState& state, Request& req);

// routes_terminals.cpp (attaching: routes_websockets.cpp)
Response list_terminals_handler(const AppState& state, Request& req);
Response create_terminal_handler(const AppState& state, Request& req);
Response delete_terminal_handler(const AppState& state, Request& req);
Response resize_terminal_handler(const AppState& state, Request& req);

// routes_agent.cpp
Response mcp_http_endpoint(const AppState& state, Request& req);
Response get_mcp_status(const AppState& state, Request& req);

// routes_websockets.cpp
Response ws_upgrade(const AppState& state, Request& req);
Response ws_terminal_upgrade(const AppState& state, Request& req);

// routes_health.cpp
Response health(const AppState& state, Request& req);

}  // namespace lurvik::routes
