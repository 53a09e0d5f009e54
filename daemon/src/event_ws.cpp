// The event WebSocket: greeting, live events, subscribe with replay, editor context.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response ws_upgrade(const AppState&, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    return not_built("ws_upgrade");
}

}  // namespace lurvik::routes
