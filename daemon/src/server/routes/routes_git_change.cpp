// Git change routes: staging, unstaging, discarding, hunk actions and commits.
// Each reads its body, finds the workspace, runs the engine on the workspace's repository and,
// only on success (a discard stopped part way: for what it did), reports the change to the
// announcer before answering.
#include <cstddef>
#include <string>
#include <vector>

#include "git_ops/commit/commit.h"
#include "git_ops/index/staging.h"
#include "protocol/git.h"
#include "server/http/request_readers.h"
#include "server/routes/route_repo.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "state/change_announcer.h"

namespace lurvik::routes {

namespace {

namespace pg = proto::git;

}  // namespace

// The body is read before the workspace is looked up, so a malformed body gets its own error even
// when the workspace is unknown. An empty path list is not refused here: it goes to the engine,
// and a success is announced like any other.
Response stage_files(const AppState& state, Request& req) {
    auto body = read_json_body<pg::StageFilesReq>(req);
    // The reader's error is moved out as the reply itself, while the errors further down go
    // through Response::error to become one.
    if (!body) return std::move(body.error());
    auto ws = git_workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto staged = on_workspace_repo(state, ws->root_path, [&](git_repository* repo) {
        return lurvik::stage_files(repo, ws->root_path, body->paths, *state.os->processes);
    });
    if (!staged) return Response::error(staged.error());
    state.announcer->index_changed(ws->id, ws->root_path);
    return ok_reply();
}

// Takes the same body record as staging, since both need just a list of paths. The engine's
// refusal, such as git's for an empty list, returns before the announcer is reached.
Response unstage_files(const AppState& state, Request& req) {
    auto body = read_json_body<pg::StageFilesReq>(req);
    if (!body) return std::move(body.error());
    auto ws = git_workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto unstaged = on_workspace_repo(state, ws->root_path, [&](git_repository* repo) {
        return lurvik::unstage_files(repo, ws->root_path, body->paths);
    });
    if (!unstaged) return Response::error(unstaged.error());
    state.announcer->index_changed(ws->id, ws->root_path);
    return ok_reply();
}

// Failure has two levels. An error from the engine call means nothing is announced; a result with
// stopped_by set still carries the count of paths already discarded, which must be reported.
Response discard_files(const AppState& state, Request& req) {
    auto body = read_json_body<pg::DiscardFilesReq>(req);
    if (!body) return std::move(body.error());
    auto ws = git_workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto discarded = on_workspace_repo(state, ws->root_path, [&](git_repository* repo) {
        return lurvik::discard_files(repo, ws->root_path, body->paths, *state.os->trash);
    });
    if (!discarded) return Response::error(discarded.error());
    // A discard stopped part way announces what it did, and says so in its error.
    std::vector<std::string> done(body->paths.begin(),
                                  body->paths.begin() + static_cast<std::ptrdiff_t>(discarded->discarded));
    // The count is taken as a prefix of the request's paths, so the engine has to work through
    // them in order: with a, b, c and a count of 2, a and b are announced.
    state.announcer->files_discarded(ws->id, std::move(done));
    // This return has to stay below the announcement, or files already gone from disk would go
    // unreported.
    if (discarded->stopped_by) return Response::error(*discarded->stopped_by);
    return ok_reply();
}

Response hunk_action(const AppState& state, Request& req) {
    auto body = read_json_body<pg::HunkActionReq>(req);
    if (!body) return std::move(body.error());
    auto ws = git_workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto applied = on_workspace_repo(state, ws->root_path, [&](git_repository* repo) {
        return lurvik::apply_hunk_action(repo, ws->root_path, *body, *state.os->processes, *state.os->trash);
    });
    if (!applied) return Response::error(applied.error());
    // new_disk_hash is empty when the action left no file on disk, as after discarding an
    // untracked one.
    state.announcer->hunk_applied(ws->id, ws->root_path, body->path, applied->new_disk_hash);
    return Response::json(*applied);
}

Response create_commit(const AppState& state, Request& req) {
    auto body = read_json_body<pg::CommitReq>(req);
    if (!body) return std::move(body.error());
    auto ws = git_workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    // Checked ahead of the repository, so a blank message is refused with its own error even in a
    // folder that has none.
    if (auto checked = check_commit_message(*body); !checked) return Response::error(checked.error());
    auto commit = on_workspace_repo(state, ws->root_path, [&](git_repository* repo) {
        return lurvik::create_commit(repo, ws->root_path, *body, *state.os->processes);
    });
    if (!commit) return Response::error(commit.error());
    state.announcer->index_changed(ws->id, ws->root_path);
    return Response::json(*commit);
}

}  // namespace lurvik::routes
