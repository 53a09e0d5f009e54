// Git history routes: compare refs, worktrees, the commit graph and commit detail.
// Read-only: each finds the workspace and answers the engine's record; no events.
#include <algorithm>

#include "git_graph/git_commit_detail.h"
#include "git_ops/git_compare_refs.h"
#include "git_graph/git_graph.h"
#include "git_ops/git_worktrees.h"
#include "server/routes/graph_query.h"
#include "server/http/request_readers.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

namespace {

template <class T>
Response reply(const Result<T>& result) {
    if (!result) return Response::error(result.error());
    return Response::json(*result);
}

}  // namespace

Response get_git_refs(const AppState& state, Request& req) {
    auto workspace = workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    return Response::json(list_compare_refs(workspace->root_path));
}

Response get_git_worktrees(const AppState& state, Request& req) {
    auto workspace = workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    auto store = state.review_store;
    RegisteredWorkspaceLister registered = [store]() -> Result<std::vector<RegisteredWorkspace>> {
        auto list = store->list_workspaces();
        if (!list) return unexpected(list.error());
        std::vector<RegisteredWorkspace> out;
        out.reserve(list->size());
        for (auto& w : *list) out.push_back({w.id, w.root_path});
        return out;
    };
    return reply(list_worktrees(workspace->root_path, registered, git_program_runner(*state.os->processes)));
}

Response get_commit_graph(const AppState& state, Request& req) {
    auto query = read_query_record<GraphQuery>(req);
    if (!query) return std::move(query.error());
    auto workspace = workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    return reply(build_commit_graph(workspace->root_path, std::min(query->limit, kMaxGraphPageSize), query->skip));
}

Response get_commit_detail(const AppState& state, Request& req) {
    auto workspace = workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    return reply(commit_detail(workspace->root_path, req.param("sha")));
}

}  // namespace lurvik::routes
