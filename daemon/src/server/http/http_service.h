#pragma once
// The daemon's whole HTTP service without sockets: network access, cross-origin,
// routing, token layer, then the handler; everything else goes to the static front end.

#include <filesystem>
#include <optional>

#include "server/http/http_message.h"
#include "server/http/router.h"
#include "state/state.h"

namespace lurvik {

inline constexpr std::string_view kApiPrefix = "/api/v1";

// Where the server answers a request.
struct RequestPlace {
    // The handler answers from memory (or nothing matched): on the connection's thread.
    bool in_place = false;
    // The workspace whose files the handler works on (the route is below /workspaces/{id}/,
    // the id as sent), or "".
    std::string workspace;
    // The queue the handler waits in: the repository of that workspace (WorkspaceRepositories'
    // key), or that repository's queue of routes that never ask git; "" for none.
    std::string queue;
};

class HttpService {
public:
    // Reads the static folder once: it is served only when it exists now.
    explicit HttpService(AppState state);
    HttpService(AppState state, Router router);

    Response handle(Request& req) const;
    RequestPlace place_of(const Request& req) const;
    const AppState& state() const { return state_; }

private:
    Response route(Request& req) const;

    AppState state_;
    Router router_;
    std::optional<std::filesystem::path> static_dir_;
};

}  // namespace lurvik
