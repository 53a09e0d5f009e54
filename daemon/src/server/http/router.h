#pragma once
// The API route table: paths with {parameters}, the methods of each path, and which
// paths the token layer guards. A literal segment wins over a parameter.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_message.h"
#include "state/state.h"

namespace lurvik {

using Handler = std::function<Response(const AppState&, Request&)>;

struct MethodRoute {
    http::verb method;
    Handler handler;
    bool writes_workspace = false;  // see RouteOptions
    bool asks_git = true;           // see RouteOptions
};

struct PathRoute {
    std::string pattern;  // "/workspaces/{id}/file", relative to the API prefix
    std::vector<std::string> segments;
    bool guarded = true;            // behind the token layer
    bool answers_in_place = false;  // see RouteOptions
    std::vector<MethodRoute> methods;

    // The handler for `method` (GET routes also answer HEAD), or nullptr.
    const MethodRoute* find(http::verb method) const;
    // "GET,HEAD,POST": the value of the Allow header.
    std::string allow_header() const;
};

struct RouteMatch {
    const PathRoute* route = nullptr;
    // Raw (still percent-encoded) values, in pattern order.
    std::vector<std::pair<std::string, std::string>> raw_params;
};

// What the server must know of a route before it calls the handler.
struct RouteOptions {
    bool guarded = true;
    // The handler answers from memory alone (no file, git, store or outside program), so the
    // server runs it on the connection's thread; every other handler may block and runs off
    // those threads. A path answers in place only when all its methods do.
    bool answers_in_place = false;
    // The handler may change files of a workspace or its repository (index, refs, objects):
    // the git answers kept warm are dropped after it. Other routes leave them, also when they
    // store something of their own (review marks, notes), which answers read afresh.
    bool writes_workspace = false;
    // The handler may ask git about the workspace: it waits in its repository's queue. One that
    // never does (reading files, searching them) waits in a queue of that repository's own for
    // such routes, so git requests stuck or left behind there never hold it up.
    bool asks_git = true;
};

class Router {
public:
    void add(http::verb method, std::string_view pattern, Handler handler, RouteOptions options = {});
    // Matches a raw path relative to the prefix; route is null when nothing matches.
    RouteMatch match(std::string_view path) const;
    const std::vector<PathRoute>& routes() const { return routes_; }

private:
    std::vector<PathRoute> routes_;
};

}  // namespace lurvik
