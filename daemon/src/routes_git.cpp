// Git routes: status, diffs, refs, worktrees, staging, commits and the commit graph.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

// Only the handler's name goes into the answer: no repository is opened here, and the kept status
// in the state is not asked.
Response get_git_status(const AppState&, Request&) {
    return not_built("get_git_status");
}

Response get_git_diff(const AppState&, Request&) {
    return not_built("get_git_diff");
}

Response get_git_refs(const AppState&, Request&) {
    return not_built("get_git_refs");
}

Response get_git_worktrees(const AppState&, Request&) {
    return not_built("get_git_worktrees");
}

// The name is passed as a literal, so renaming a handler means changing its string as well.
Response stage_files(const AppState&, Request&) {
    return not_built("stage_files");
}

Response unstage_files(const AppState&, Request&) {
    return not_built("unstage_files");
}

// Neither parameter is used, so the working tree stays as it was, whatever files the request
// names.
Response discard_files(const AppState&, Request&) {
    return not_built("discard_files");
}

Response hunk_action(const AppState&, Request&) {
    return not_built("hunk_action");
}

Response create_commit(const AppState&, Request&) {
    return not_built("create_commit");
}

Response get_commit_graph(const AppState&, Request&) {
    return not_built("get_commit_graph");
}

Response get_commit_detail(const AppState&, Request&) {
    return not_built("get_commit_detail");
}

}  // namespace lurvik::routes
