// Git history routes: compare refs, worktrees, the commit graph and commit detail.
// Read-only: each finds the workspace and answers the engine's record; no events.
#include <algorithm>

#include "git_graph/git_commit_detail.h"
#include "git_graph/git_graph.h"
#include "git_ops/refs/git_compare_refs.h"
#include "server/http/request_readers.h"
#include "server/routes/graph_query.h"
#include "server/routes/route_repo.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

// These read history and worktrees alone, never the index; in the repository's queue like every
// git route, so that git stuck in the repository holds one request, not each of them.

Response get_git_refs(const AppState& state, Request& req) {
    auto workspace = git_workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    Result<std::vector<proto::git::GitRefOption>> refs = std::vector<proto::git::GitRefOption>{};
    auto ran = state.warm_status->repos()->with_repo(
        workspace->root_path, [&](git_repository* repo) { refs = list_compare_refs(repo); }, std::nullopt,
        IndexUse::Unread);
    if (!ran) return Response::error(ran.error());
    if (!refs) return Response::error(refs.error());
    return Response::json(*refs);
}

Response get_git_worktrees(const AppState& state, Request& req) {
    auto workspace = git_workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    auto worktrees = state.worktrees(workspace->root_path);
    if (!worktrees) return Response::error(worktrees.error());
    return Response::json(*worktrees);
}

Response get_commit_graph(const AppState& state, Request& req) {
    auto query = read_query_record<GraphQuery>(req);
    if (!query) return std::move(query.error());
    auto workspace = git_workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    auto graph = on_workspace_repo(
        state, workspace->root_path,
        [&](git_repository* repo) {
            return build_commit_graph(repo, std::min(query->limit, kMaxGraphPageSize), query->skip);
        },
        IndexUse::Unread);
    if (!graph) return Response::error(graph.error());
    return Response::json(*graph);
}

Response get_commit_detail(const AppState& state, Request& req) {
    auto workspace = git_workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    auto detail = on_workspace_repo(
        state, workspace->root_path,
        [&](git_repository* repo) { return commit_detail(repo, workspace->root_path, req.param("sha")); },
        IndexUse::Unread);
    if (!detail) return Response::error(detail.error());
    return Response::json(*detail);
}

}  // namespace lurvik::routes
