// File routes: tree, flat list, read, write, search, create, rename, delete.
#include "fs_ops/file_search.h"
#include "fs_ops/file_tree.h"
#include "fs_ops/fs_ops.h"
#include "git_ops/git_ops.h"
#include "git_ops/status/warm_status.h"
#include "protocol/file_queries.h"
#include "protocol/fs.h"
#include "review/review_store.h"
#include "server/http/request_readers.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "state/change_announcer.h"

namespace lurvik::routes {

namespace {

// Marks an answer cut at `limit` entries; its JSON stays the same.
Response with_truncation(Response res, bool truncated, std::size_t limit) {
    // The header's value is the limit itself, not the number of entries left out. A whole answer
    // has no such header, so a client reads its absence as "complete".
    if (truncated) res.set_header(std::string(kTruncatedHeader), std::to_string(limit));
    return res;
}

}  // namespace

// The query is read before the workspace is looked up, so a malformed query on an unknown
// workspace gets the query's error. Both maps stay empty when git may not be asked, and the tree
// is built from them all the same.
Response get_file_tree(const AppState& state, Request& req) {
    auto query = read_query_record<proto::TreeQuery>(req);
    if (!query) return std::move(query.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    // A workspace git may not be asked about shows its files without git's columns.
    StatusMap statuses;
    std::unordered_map<std::string, std::uint64_t> unreviewed;
    if (state.git_files_readable(ws->id, ws->root_path)) {
        // The overview first: on a large tree its reading also gives the status map.
        if (auto hunks = state.unreviewed_hunks(ws->id, ws->root_path)) unreviewed = std::move(*hunks);
        // Asked for even when the overview gave nothing: a missing overview leaves the hunk counts
        // empty and does not fail the request.
        statuses = state.warm_status->status_map(ws->id, ws->root_path);
    }
    auto tree =
        fs_ops::build_file_tree(ws->root_path, query->include_hidden, statuses, unreviewed, *state.os->environment);
    if (!tree) return Response::error(tree.error());
    return with_truncation(Response::json(tree->nodes), tree->truncated, fs_ops::kTreeNodeBudget);
}

// Takes no options from the request, so the workspace lookup is the one step here that can answer
// with an error.
Response list_flat_files(const AppState& state, Request& req) {
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto files = fs_ops::list_flat_files(ws->root_path, *state.os->environment);
    return with_truncation(Response::json(files.paths), files.truncated, fs_ops::kFlatFileLimit);
}

Response read_file(const AppState& state, Request& req) {
    auto query = read_query_record<proto::FileQuery>(req);
    if (!query) return std::move(query.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto doc = fs_ops::read_file(ws->root_path, query->path);
    if (!doc) return Response::error(doc.error());
    return Response::json(*doc);
}

// The order is body, workspace, write, announcement. Each step returns its own error, so a refused
// write never reaches the announcer.
Response write_file(const AppState& state, Request& req) {
    std::string id(req.param("id"));
    auto body = read_json_body<proto::fs::WriteFileReq>(req);
    if (!body) return std::move(body.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    // Kept as the client spelled it, since the event names this text: "./docs/a.md" is announced
    // with its "./".
    std::string path = body->path;
    auto hash = fs_ops::write_file(ws->root_path, *body, *state.in_place_writes);
    if (!hash) return Response::error(hash.error());
    // Must follow the successful write, because listeners react by reading the file again. Unlike
    // `entries_changed`, it also leads to a ReviewStateChanged event.
    state.announcer->file_written(id, path);
    return Response::json(proto::fs::WriteFileResp{std::move(*hash)});
}

// The header set here tells that the list of candidate files was cut at `kSearchMaxFiles`. The
// `truncated` field inside the JSON is separate: it is set when the matches reach the request's
// `max_results`.
Response search_workspace_handler(const AppState& state, Request& req) {
    auto body = read_json_body<proto::fs::SearchReq>(req);
    if (!body) return std::move(body.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    auto found = fs_ops::search_workspace(ws->root_path, *body, *state.os->environment);
    if (!found) return Response::error(found.error());
    return with_truncation(Response::json(found->found), found->candidates_truncated, fs_ops::kSearchMaxFiles);
}

Response create_entry(const AppState& state, Request& req) {
    std::string id(req.param("id"));
    auto body = read_json_body<proto::fs::CreateEntryReq>(req);
    if (!body) return std::move(body.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    std::string path = body->path;
    // An entry that already exists comes back as an error here, so nothing is announced for it.
    if (auto done = fs_ops::create_entry(ws->root_path, *body); !done) return Response::error(done.error());
    state.announcer->entries_changed(id, {std::move(path)});
    return ok_reply();
}

Response rename_entry(const AppState& state, Request& req) {
    std::string id(req.param("id"));
    auto body = read_json_body<proto::fs::RenameEntryReq>(req);
    if (!body) return std::move(body.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    // Old path first, then new. The event carries them in this order, both as sent.
    std::vector<std::string> paths{body->from_path, body->to_path};
    if (auto done = fs_ops::rename_entry(ws->root_path, *body); !done) return Response::error(done.error());
    // One announcement for both paths, so a listener sees the move as a single change.
    state.announcer->entries_changed(id, std::move(paths));
    return ok_reply();
}

Response delete_entry(const AppState& state, Request& req) {
    std::string id(req.param("id"));
    auto body = read_json_body<proto::fs::DeleteEntryReq>(req);
    if (!body) return std::move(body.error());
    auto ws = workspace_of_request(state, req);
    if (!ws) return Response::error(ws.error());
    std::string path = body->path;
    // The trash is handed over on every call; the request's `use_trash` decides whether it is
    // used. A trash that fails gives an error here, not a permanent deletion.
    if (auto done = fs_ops::delete_entry(ws->root_path, *body, *state.os->trash); !done)
        return Response::error(done.error());
    state.announcer->entries_changed(id, {std::move(path)});
    return ok_reply();
}

}  // namespace lurvik::routes
