/*
 * Carries one request through its layers in a fixed order: peer address against the network mode,
 * preflight, route match, token layer, method lookup, parameter decoding, handler. A layer that
 * refuses returns at once, so the later ones may rely on what the earlier ones checked. place_of
 * matches the same table without running anything and tells which workspace and queue the request
 * belongs to. Matching sees the path without the API prefix, and a path that matches no route goes
 * to the static folder, or gets an empty 404 without one.
 */
#include "server/http/http_service.h"

#include <spdlog/spdlog.h>

#include "base/file_io.h"
#include "base/percent_decoding.h"
#include "server/http/http_layers.h"
#include "server/http/request_readers.h"
#include "server/http/static_files.h"
#include "server/routes/api_routes.h"
#include "state/workspace_repositories.h"

namespace lurvik {

HttpService::HttpService(AppState state) : HttpService(std::move(state), routes::build_api_routes()) {}

HttpService::HttpService(AppState state, Router router) : state_(std::move(state)), router_(std::move(router)) {
    const auto& dir = state_.config->static_dir;
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; such a folder counts as
    // missing.
    if (dir && std::filesystem::status(*dir, ec).type() != std::filesystem::file_type::not_found && !ec)
        static_dir_ = *dir;
}

Response HttpService::handle(Request& req) const {
    if (auto refusal = network_access_refusal(state_.config->network_mode, req.peer)) {
        Response r = Response::error(*refusal);
        // This early return skips the HEAD step below, so the flag is set here as well.
        r.head_only = req.method == http::verb::head;
        return r;
    }
    auto origin = req.header("Origin");
    // Browsers send preflights without the Authorization header, so they must be answered before
    // the token layer.
    if (req.method == http::verb::options) return cors_preflight(origin);
    Response res = route(req);
    add_cors_headers(res, origin);
    if (req.method == http::verb::head) res.head_only = true;
    return res;
}

RequestPlace HttpService::place_of(const Request& req) const {
    std::string_view path = req.path;
    // The front end's own files are read as they are written out.
    if (path.substr(0, kApiPrefix.size()) != kApiPrefix) return {.in_place = true, .workspace = {}, .queue = {}};
    const RouteMatch match = router_.match(path.substr(kApiPrefix.size()));
    if (!match.route) return {.in_place = true, .workspace = {}, .queue = {}};
    RequestPlace place{.in_place = match.route->answers_in_place, .workspace = {}, .queue = {}};
    constexpr std::string_view kWorkspaceRoutes = "/workspaces/{id}/";
    // With the trailing slash, "/workspaces/{id}" itself gets neither workspace nor queue.
    if (match.route->pattern.starts_with(kWorkspaceRoutes)) {
        for (const auto& [name, raw] : match.raw_params)
            if (name == "id") place.workspace = raw;
        if (!place.workspace.empty()) {
            // Decoded for the key only, place.workspace keeps the id as sent.
            place.queue = state_.repositories->key_of(percent_decode(place.workspace, false));
            const MethodRoute* method = match.route->find(req.method);
            // The suffix makes a second queue per repository, so these routes do not wait behind
            // those that ask git.
            if (method != nullptr && !method->asks_git) place.queue += " (no git)";
        }
    }
    return place;
}

Response HttpService::route(Request& req) const {
    std::string_view path = req.path;
    RouteMatch match;
    if (path.substr(0, kApiPrefix.size()) == kApiPrefix) match = router_.match(path.substr(kApiPrefix.size()));
    if (!match.route) {
        if (static_dir_) return serve_static(*static_dir_, req);
        return Response::empty(404);
    }
    const PathRoute& route = *match.route;
    if (route.guarded) {
        // Runs before the method lookup: without admission a wrong method gets the refusal, not a
        // 405 with its Allow list.
        if (auto refusal = token_layer_refusal(*state_.config, *state_.host, req)) return std::move(*refusal);
    }
    const MethodRoute* m = route.find(req.method);
    if (!m) {
        Response r = Response::empty(405);
        r.set_header("Allow", route.allow_header());
        return r;
    }
    req.params.clear();
    for (auto& [name, raw] : match.raw_params) {
        auto decoded = percent_decode(raw, false);
        if (!is_valid_utf8(decoded))
            return Response::text(400, "Invalid URL: path parameter `" + name + "` is not valid UTF-8");
        req.params.emplace_back(name, std::move(decoded));
    }
    try {
        Response res = m->handler(state_, req);
        if (m->writes_workspace) state_.daemon_may_have_written();
        // An internal error is the daemon's own fault: keep what it said for whoever reads the log.
        if (res.status >= 500)
            spdlog::error("{} {} answered {}: {}", req.method_text, route.pattern, res.status, res.body);
        return res;
    } catch (const std::exception& e) {
        // Returned as a response rather than thrown on, so handle still adds the CORS headers.
        spdlog::error("handler for {} failed: {}", route.pattern, e.what());
        return Response::error(DaemonError::internal(e.what()));
    }
}

}  // namespace lurvik
