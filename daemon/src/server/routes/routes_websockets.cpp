// WebSocket routes: the event stream and a terminal session; each refuses a request that is no
// WebSocket upgrade, and hands the accepted socket to its session.
#include <memory>
#include <string>

#include "server/event_ws.h"
#include "server/http/request_readers.h"
#include "server/routes/routes.h"
#include "server/terminal_ws.h"

namespace lurvik::routes {

using boost::asio::awaitable;

Response ws_upgrade(const AppState& state, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    Response r = Response::empty(200);
    r.websocket = [state](WsStream& ws) -> awaitable<void> { co_await run_event_session(ws, state); };
    return r;
}

Response ws_terminal_upgrade(const AppState& state, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    std::string session_id(req.param("session_id"));
    auto attach = state.terminals->get_session_attach(session_id);
    if (!attach) return Response::error(attach.error());
    // The socket's function must be copyable; the stream it carries is not.
    auto snapshot = std::make_shared<TerminalAttach>(std::move(*attach));
    Response r = Response::empty(200);
    r.websocket = [state, session_id, snapshot](WsStream& ws) -> awaitable<void> {
        co_await run_terminal_session(ws, state, session_id, snapshot);
    };
    return r;
}

}  // namespace lurvik::routes
