// Terminal routes: list, open, resize and close; attaching is in terminal_ws.cpp.
#include <fmt/format.h>

#include "protocol/terminal.h"
#include "review/review_store.h"
#include "server/http/request_readers.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "terminal/terminal.h"

namespace lurvik::routes {

// Lists, opens, closes and resizes terminal sessions, all held by the shared state.terminals.
// Listing and opening go through the workspace in the path, while closing and resizing find the
// session by its own id. A session is opened with its workspace's id and root folder, and the id
// is what listing selects by.
Response list_terminals_handler(const AppState& state, Request& req) {
    auto id = req.param("id");
    auto workspace = find_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    return Response::json(state.terminals->list_workspace_sessions(workspace->id));
}

Response create_terminal_handler(const AppState& state, Request& req) {
    auto id = req.param("id");
    auto body = read_json_body<proto::terminal::CreateTerminalReq>(req);
    if (!body) return std::move(body.error());
    // Opening needs find_present_workspace, where listing makes do with find_workspace, since the
    // new session is given the workspace's root path.
    auto workspace = find_present_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    auto created = state.terminals->create_session(workspace->id, workspace->root_path, *body);
    if (!created) return Response::error(created.error());
    return Response::json(*created);
}

Response delete_terminal_handler(const AppState& state, Request& req) {
    auto session_id = req.param("session_id");
    // A false result is the only failure reported, so closing the same session twice gives not
    // found the second time.
    if (!state.terminals->close_session(session_id))
        return Response::error(DaemonError::not_found(fmt::format("terminal session not found: {}", session_id)));
    return deleted_reply();
}

Response resize_terminal_handler(const AppState& state, Request& req) {
    auto session_id = req.param("session_id");
    auto body = read_json_body<proto::terminal::ResizeTerminalReq>(req);
    if (!body) return std::move(body.error());
    auto resized = state.terminals->resize_session(session_id, body->cols, body->rows);
    if (!resized) return Response::error(resized.error());
    // Replies with what the resize returned, not with the columns and rows asked for.
    return Response::json(*resized);
}

}  // namespace lurvik::routes
