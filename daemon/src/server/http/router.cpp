#include "server/http/router.h"

#include "server/routes/routes.h"

namespace lurvik {

namespace {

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

bool is_param(const std::string& seg) {
    return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

}  // namespace

const MethodRoute* PathRoute::find(http::verb method) const {
    for (const auto& m : methods)
        if (m.method == method) return &m;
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
            r.may_run_programs = r.may_run_programs || options.may_run_programs;
            r.methods.push_back({method, std::move(handler), options.writes_workspace});
            return;
        }
    }
    PathRoute r;
    r.pattern = std::string(pattern);
    r.segments = split_path(pattern);
    r.guarded = options.guarded;
    r.may_run_programs = options.may_run_programs;
    r.methods.push_back({method, std::move(handler), options.writes_workspace});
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
            m.route = &r;
            best = std::move(m);
            best_literal = std::move(literal);
        }
    }
    return best;
}

Router build_api_routes() {
    using http::verb;
    namespace r = routes;
    Router t;
    const RouteOptions runs_programs{.may_run_programs = true};
    const RouteOptions writes{.writes_workspace = true};
    const RouteOptions writes_running_programs{.may_run_programs = true, .writes_workspace = true};
    t.add(verb::get, "/host/info", r::get_host_info, runs_programs);
    t.add(verb::get, "/fs/browse", r::browse_fs);
    t.add(verb::get, "/workspaces", r::list_workspaces);
    t.add(verb::post, "/workspaces", r::create_workspace);
    t.add(verb::get, "/workspaces/discover", r::discover_workspaces);
    t.add(verb::delete_, "/workspaces/{id}", r::delete_workspace);
    t.add(verb::get, "/workspaces/{id}/tree", r::get_file_tree);
    t.add(verb::get, "/workspaces/{id}/files", r::list_flat_files);
    t.add(verb::get, "/workspaces/{id}/file", r::read_file);
    t.add(verb::put, "/workspaces/{id}/file", r::write_file, writes);
    t.add(verb::post, "/workspaces/{id}/search", r::search_workspace_handler);
    t.add(verb::post, "/workspaces/{id}/fs/create", r::create_entry, writes);
    t.add(verb::post, "/workspaces/{id}/fs/rename", r::rename_entry, writes);
    t.add(verb::post, "/workspaces/{id}/fs/delete", r::delete_entry, writes);
    t.add(verb::get, "/workspaces/{id}/git/status", r::get_git_status);
    t.add(verb::get, "/workspaces/{id}/git/diff", r::get_git_diff);
    t.add(verb::get, "/workspaces/{id}/git/refs", r::get_git_refs);
    t.add(verb::get, "/workspaces/{id}/git/worktrees", r::get_git_worktrees, runs_programs);
    t.add(verb::post, "/workspaces/{id}/git/stage", r::stage_files, writes_running_programs);  // outside clean filters
    t.add(verb::post, "/workspaces/{id}/git/unstage", r::unstage_files, writes);
    t.add(verb::post, "/workspaces/{id}/git/discard", r::discard_files, writes);
    t.add(verb::post, "/workspaces/{id}/git/hunk-action", r::hunk_action, writes_running_programs);
    t.add(verb::post, "/workspaces/{id}/git/commit", r::create_commit, writes);
    t.add(verb::get, "/workspaces/{id}/git/graph", r::get_commit_graph);
    t.add(verb::get, "/workspaces/{id}/git/commits/{sha}", r::get_commit_detail);
    t.add(verb::get, "/workspaces/{id}/review/overview", r::get_review_overview);
    t.add(verb::post, "/workspaces/{id}/review/mark", r::mark_reviewed);
    t.add(verb::get, "/workspaces/{id}/review/notes", r::list_review_notes_handler);
    t.add(verb::post, "/workspaces/{id}/review/notes", r::create_review_note_handler);
    t.add(verb::patch, "/workspaces/{id}/review/notes/{note_id}", r::update_review_note_handler);
    t.add(verb::delete_, "/workspaces/{id}/review/notes/{note_id}", r::delete_review_note_handler);
    t.add(verb::get, "/workspaces/{id}/terminals", r::list_terminals_handler);
    t.add(verb::post, "/workspaces/{id}/terminals", r::create_terminal_handler);
    t.add(verb::delete_, "/terminals/{session_id}", r::delete_terminal_handler);
    t.add(verb::post, "/terminals/{session_id}/resize", r::resize_terminal_handler);
    t.add(verb::get, "/terminals/{session_id}/ws", r::ws_terminal_upgrade);
    t.add(verb::post, "/mcp", r::mcp_http_endpoint, runs_programs);
    t.add(verb::get, "/mcp/status", r::get_mcp_status);
    t.add(verb::get, "/ws", r::ws_upgrade);
    t.add(verb::get, "/health", r::health, {.guarded = false});
    return t;
}

}  // namespace lurvik
