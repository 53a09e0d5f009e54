// Git history routes: compare refs, worktrees, the commit graph and commit detail.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response get_git_refs(const AppState&, Request&) {
    return not_built("get_git_refs");
}

Response get_git_worktrees(const AppState&, Request&) {
    return not_built("get_git_worktrees");
}

Response get_commit_graph(const AppState&, Request&) {
    return not_built("get_commit_graph");
}

Response get_commit_detail(const AppState&, Request&) {
    return not_built("get_commit_detail");
}

}  // namespace lurvik::routes
