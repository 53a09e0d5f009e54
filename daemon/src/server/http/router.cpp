/*
 * Keeps the route table and picks the route for a path. Patterns are split into segments once,
 * when added; a request path is split by the same function and compared segment by segment.
 * Matching looks at the path alone and the method is looked up afterwards on the chosen PathRoute,
 * so an unknown path and an unsupported method can be told apart.
 */
#include "server/http/router.h"

namespace lurvik {

namespace {

// Without a leading slash the list is empty. Empty segments are kept: "/a/" gives "a" and "", so
// it does not match the pattern "/a".
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool is_param(const std::string& seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

}  // namespace

const MethodRoute* PathRoute::find(http::verb method) const {
    for (const auto& m : methods)
        if (m.method == method) return &m;
    // Reached only when no HEAD handler was registered, so an explicit one wins over the GET
    // handler.
    if (method == http::verb::head) return find(http::verb::get);
    return nullptr;
}

std::string PathRoute::allow_header() const {
    std::vector<std::string> names;
    for (const auto& m : methods) {
        names.emplace_back(http::to_string(m.method));
        if (m.method == http::verb::get) names.emplace_back("HEAD");
    }
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

void Router::add(http::verb method, std::string_view pattern, Handler handler, RouteOptions options) {
    for (auto& r : routes_) {
        if (r.pattern == pattern) {
            // One method that may block takes the whole path off the connection's thread, in
            // whatever order the methods are added.
            r.answers_in_place = r.answers_in_place && options.answers_in_place;
            r.methods.push_back({method, std::move(handler), options.writes_workspace, options.asks_git});
            return;
        }
    }
    PathRoute r;
    r.pattern = std::string(pattern);
    r.segments = split_path(pattern);
    r.guarded = options.guarded;
    r.answers_in_place = options.answers_in_place;
    r.methods.push_back({method, std::move(handler), options.writes_workspace, options.asks_git});
    routes_.push_back(std::move(r));
}

RouteMatch Router::match(std::string_view path) const {
    auto segs = split_path(path);
    RouteMatch best;
    std::vector<bool> best_literal;
    for (const auto& r : routes_) {
        if (r.segments.size() != segs.size()) continue;
        RouteMatch m;
        std::vector<bool> literal;
        bool ok = true;
        for (std::size_t i = 0; i < segs.size() && ok; ++i) {
            if (is_param(r.segments[i])) {
                // A parameter takes a non-empty segment.
                if (segs[i].empty()) ok = false;
                m.raw_params.emplace_back(r.segments[i].substr(1, r.segments[i].size() - 2), segs[i]);
                literal.push_back(false);
            } else {
                ok = r.segments[i] == segs[i];
                literal.push_back(true);
            }
        }
        if (!ok) continue;
        // Prefer the route whose first literal/parameter difference is a literal.
        if (!best.route || literal > best_literal) {
            // This points into routes_, so a later add that grows the vector invalidates it;
            // register the routes before matching.
            m.route = &r;
            best = std::move(m);
            best_literal = std::move(literal);
        }
    }
    return best;
}

}  // namespace lurvik
