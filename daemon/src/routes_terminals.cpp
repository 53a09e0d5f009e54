// Terminal routes: list, open, resize, close and attach.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response list_terminals_handler(const AppState&, Request&) {
    return not_built("list_terminals_handler");
}

Response create_terminal_handler(const AppState&, Request&) {
    return not_built("create_terminal_handler");
}

Response delete_terminal_handler(const AppState&, Request&) {
    return not_built("delete_terminal_handler");
}

Response resize_terminal_handler(const AppState&, Request&) {
    return not_built("resize_terminal_handler");
}

// The one handler here that reads its request: a refusal from the upgrade check is moved out and
// returned first, so `not_built` answers only requests that passed the check.
Response ws_terminal_upgrade(const AppState&, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    return not_built("ws_terminal_upgrade");
}

}  // namespace lurvik::routes
