// Git change routes: staging, unstaging, discarding, hunk actions and commits.
// Each reads its body, finds the workspace, runs the engine and, only on success, puts
// the change's events on the bus before answering.
#include "git_ops/commit.h"
#include "state/event_bus.h"
#include "git_ops/git_change_events.h"
#include "protocol/git.h"
#include "server/http/request_readers.h"
#include "server/routes/route_repo.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "git_ops/staging.h"

namespace lurvik::routes {

namespace {

namespace pg = proto::git;

void emit_all(const AppState& state, const std::string& workspace_id, std::vector<proto::events::ServerEvent> events) {
    if (!state.event_bus) return;
    for (auto& e : events) state.event_bus->emit(workspace_id, std::move(e));
}

// Body, workspace, engine call, events, reply: the steps every change route shares.
template <class Body, class Engine, class Events, class Reply>
Response change_route(const AppState& state, Request& req, Engine&& engine, Events&& events, Reply&& reply) {
    auto body = read_json_body<Body>(req);
    if (!body) return std::move(body.error());
    auto workspace = workspace_of_request(state, req);
    if (!workspace) return Response::error(workspace.error());
    auto result = engine(state, workspace->root_path, *body);
    if (!result) return Response::error(result.error());
    emit_all(state, workspace->id, events(*body, *result));
    return reply(*result);
}

struct Done {};

// Adapts a VoidResult engine call on the workspace's repository to the shared steps.
template <class F>
auto void_engine(F f) {
    return [f](const AppState& state, const std::filesystem::path& root, const auto& body) -> Result<Done> {
        return on_workspace_repo(state, root, [&](git_repository* repo) -> Result<Done> {
            if (auto r = f(repo, root, body.paths); !r) return unexpected(r.error());
            return Done{};
        });
    };
}

}  // namespace

Response stage_files(const AppState& state, Request& req) {
    return change_route<pg::StageFilesReq>(
        state, req, void_engine([&processes = *state.os->processes](auto* repo, const auto& root, const auto& paths) {
            return lurvik::stage_files(repo, root, paths, processes);
        }),
        [](const auto&, const Done&) { return events_after_index_change(); }, [](const Done&) { return ok_reply(); });
}

Response unstage_files(const AppState& state, Request& req) {
    return change_route<pg::StageFilesReq>(
        state, req, void_engine([](auto* repo, const auto& root, const auto& paths) { return lurvik::unstage_files(repo, root, paths); }),
        [](const auto&, const Done&) { return events_after_index_change(); }, [](const Done&) { return ok_reply(); });
}

Response discard_files(const AppState& state, Request& req) {
    return change_route<pg::DiscardFilesReq>(
        state, req, void_engine([&trash = *state.os->trash](auto* repo, const auto& root, const auto& paths) {
            return lurvik::discard_files(repo, root, paths, trash);
        }),
        [](const pg::DiscardFilesReq& body, const Done&) { return events_after_discard(body.paths); },
        [](const Done&) { return ok_reply(); });
}

Response hunk_action(const AppState& state, Request& req) {
    return change_route<pg::HunkActionReq>(
        state, req,
        [](const AppState& s, const std::filesystem::path& root, const pg::HunkActionReq& body) {
            return on_workspace_repo(s, root, [&](git_repository* repo) {
                return lurvik::apply_hunk_action(repo, root, body, *s.os->processes, *s.os->trash);
            });
        },
        [](const pg::HunkActionReq& body, const pg::HunkActionResp& reply) {
            return events_after_hunk_action(body, reply);
        },
        [](const pg::HunkActionResp& reply) { return Response::json(reply); });
}

Response create_commit(const AppState& state, Request& req) {
    return change_route<pg::CommitReq>(
        state, req,
        [](const AppState& s, const std::filesystem::path& root, const pg::CommitReq& body) -> Result<pg::CommitResp> {
            if (auto checked = check_commit_message(body); !checked) return unexpected(std::move(checked).error());
            return on_workspace_repo(s, root, [&](git_repository* repo) { return lurvik::create_commit(repo, root, body); });
        },
        [](const pg::CommitReq&, const pg::CommitResp&) { return events_after_index_change(); },
        [](const pg::CommitResp& reply) { return Response::json(reply); });
}

}  // namespace lurvik::routes
