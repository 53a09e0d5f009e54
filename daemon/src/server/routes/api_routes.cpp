/*
 * Builds the table that maps a verb and a path pattern to a handler. Patterns are written without
 * the /api/v1 prefix, and a part in braces, such as {id}, stands for a value taken from the
 * request's path. A route added without options gets the defaults of RouteOptions, so a new route
 * that differs from them has to say so here. The table is returned by value and keeps no state in
 * this namespace.
 */
#include "server/routes/api_routes.h"

#include "server/routes/routes.h"

namespace lurvik::routes {

Router build_api_routes() {
    using http::verb;
    Router t;
    // Shared by the file PUT, the three fs routes and the five git POST routes. The verb does not
    // decide it: search, review/mark and terminal creation are POSTs too and go without it.
    const RouteOptions writes{.writes_workspace = true};
    // For the flat file list, the file read and the search. The tree is added without it, since
    // its answer carries git columns.
    const RouteOptions no_git{.asks_git = false};
    t.add(verb::get, "/host/info", get_host_info);
    t.add(verb::get, "/fs/browse", browse_fs);
    t.add(verb::get, "/workspaces", list_workspaces);
    t.add(verb::post, "/workspaces", create_workspace);
    t.add(verb::get, "/workspaces/discover", discover_workspaces);
    t.add(verb::delete_, "/workspaces/{id}", delete_workspace);
    t.add(verb::get, "/workspaces/{id}/tree", get_file_tree);
    t.add(verb::get, "/workspaces/{id}/files", list_flat_files, no_git);
    t.add(verb::get, "/workspaces/{id}/file", read_file, no_git);
    t.add(verb::put, "/workspaces/{id}/file", write_file, writes);
    t.add(verb::post, "/workspaces/{id}/search", search_workspace_handler, no_git);
    t.add(verb::post, "/workspaces/{id}/fs/create", create_entry, writes);
    t.add(verb::post, "/workspaces/{id}/fs/rename", rename_entry, writes);
    t.add(verb::post, "/workspaces/{id}/fs/delete", delete_entry, writes);
    t.add(verb::get, "/workspaces/{id}/git/status", get_git_status);
    t.add(verb::get, "/workspaces/{id}/git/diff", get_git_diff);
    t.add(verb::get, "/workspaces/{id}/git/refs", get_git_refs);
    t.add(verb::get, "/workspaces/{id}/git/worktrees", get_git_worktrees);
    t.add(verb::post, "/workspaces/{id}/git/stage", stage_files, writes);
    t.add(verb::post, "/workspaces/{id}/git/unstage", unstage_files, writes);
    t.add(verb::post, "/workspaces/{id}/git/discard", discard_files, writes);
    t.add(verb::post, "/workspaces/{id}/git/hunk-action", hunk_action, writes);
    t.add(verb::post, "/workspaces/{id}/git/commit", create_commit, writes);
    t.add(verb::get, "/workspaces/{id}/git/graph", get_commit_graph);
    t.add(verb::get, "/workspaces/{id}/git/commits/{sha}", get_commit_detail);
    t.add(verb::get, "/workspaces/{id}/review/overview", get_review_overview);
    t.add(verb::post, "/workspaces/{id}/review/mark", mark_reviewed);
    t.add(verb::get, "/workspaces/{id}/review/notes", list_review_notes_handler);
    t.add(verb::post, "/workspaces/{id}/review/notes", create_review_note_handler);
    t.add(verb::patch, "/workspaces/{id}/review/notes/{note_id}", update_review_note_handler);
    t.add(verb::delete_, "/workspaces/{id}/review/notes/{note_id}", delete_review_note_handler);
    t.add(verb::get, "/workspaces/{id}/terminals", list_terminals_handler);
    t.add(verb::post, "/workspaces/{id}/terminals", create_terminal_handler);
    // Terminals are listed and created under their workspace, but from here on a session id alone
    // addresses one.
    t.add(verb::delete_, "/terminals/{session_id}", delete_terminal_handler);
    t.add(verb::post, "/terminals/{session_id}/resize", resize_terminal_handler);
    t.add(verb::get, "/terminals/{session_id}/ws", ws_terminal_upgrade);
    t.add(verb::post, "/mcp", mcp_http_endpoint);
    t.add(verb::get, "/mcp/status", get_mcp_status);
    t.add(verb::get, "/ws", ws_upgrade);
    // The one route here that sets guarded or answers_in_place. Designated initializers must
    // follow the order in which RouteOptions declares its fields.
    t.add(verb::get, "/health", health, {.guarded = false, .answers_in_place = true});
    return t;
}

}  // namespace lurvik::routes
