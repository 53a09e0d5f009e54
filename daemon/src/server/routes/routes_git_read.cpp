// Git read routes: status and file diffs.
#include "git_ops/git_ops.h"
#include "git_ops/status/warm_status.h"
#include "review_overview/reviewed_file_diff.h"
#include "server/http/request_readers.h"
#include "server/routes/route_queries_review.h"
#include "server/routes/route_repo.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

// Serves a workspace's git status and the diff of one file in it. Both handlers find the git
// workspace from the path's id before touching git, and return the first failing step's error as
// the response. Status is asked of the shared warm_status, while a diff is worked out on the
// workspace's repository for that request alone.
Response get_git_status(const AppState& state, Request& req) {
    auto workspace = find_git_workspace(state, req.param("id"));
    if (!workspace) return Response::error(workspace.error());
    auto status = state.warm_status->status(workspace->id, workspace->root_path);
    if (!status) return Response::error(status.error());
    return Response::json(**status);
}

Response get_git_diff(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto query = read_query_record<DiffQuery>(req);
    // The reader's error is already a finished Response, so it is moved out as it stands; the
    // later steps fail with errors that Response::error has to wrap.
    if (!query) return std::move(query.error());
    auto workspace = find_git_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    // The mode is told separately whether a baseline was given, because the next line turns a
    // missing one into HEAD, after which the string alone no longer shows the difference.
    const DiffMode mode = diff_mode_for_query(query->scope, query->staged, query->baseline.has_value());
    const std::string baseline = query->baseline.value_or("HEAD");
    auto diff = on_workspace_repo(state, workspace->root_path, [&](git_repository* repo) {
        return reviewed_file_diff(*state.review_store, id, repo, workspace->root_path, query->path, mode, baseline,
                                  query->commit_sha);
    });
    if (!diff) return Response::error(diff.error());
    return Response::json(*diff);
}

}  // namespace lurvik::routes
