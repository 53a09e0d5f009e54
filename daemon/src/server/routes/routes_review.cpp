// Review routes: overview, reviewed marks and review notes.
#include <fmt/format.h>

#include "fs_ops/fs_ops.h"
#include "git_ops/status/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_marking.h"
#include "server/http/request_readers.h"
#include "server/routes/route_queries_review.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"
#include "state/change_announcer.h"

namespace lurvik::routes {

namespace {

// The note, when it belongs to the workspace named in the path.
Expected<proto::review::ReviewNote, Response> note_in_workspace(const AppState& state, std::string_view workspace_id,
                                                                std::string_view note_id) {
    // The store finds a note by its id alone, whichever workspace it belongs to, so the owner has
    // to be compared afterwards.
    auto note = state.review_store->get_review_note(note_id);
    if (!note) return unexpected(Response::error(note.error()));
    // A note of workspace A asked for under workspace B's path is answered as not found, which
    // keeps the update and delete handlers from changing it.
    if (note->workspace_id != workspace_id)
        return unexpected(
            Response::error(DaemonError::not_found(fmt::format("review note not found in workspace: {}", note_id))));
    return std::move(*note);
}

}  // namespace

// Builds the overview against the query's baseline, which is handed on as it came, with no default
// filled in here. The workspace must be a git one.
Response get_review_overview(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto query = read_query_record<ReviewQuery>(req);
    if (!query) return std::move(query.error());
    auto workspace = find_git_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    auto overview = state.review_overview(id, workspace->root_path, query->baseline);
    if (!overview) return Response::error(overview.error());
    return Response::json(*overview);
}

// Works out the workspace's changes against the baseline the request names, applies the marks to
// that set, and replies with the state that results.
Response mark_reviewed(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto body = read_json_body<proto::review::MarkReviewedReq>(req);
    if (!body) return std::move(body.error());
    auto workspace = find_git_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    // Uses the body's own baseline_ref, so the marks are matched with changes measured from the
    // same point the client named.
    auto changes = state.warm_status->review_changes(id, workspace->root_path, body->baseline_ref);
    if (!changes) return Response::error(changes.error());
    auto after = mark_reviewed_in(*state.review_store, id, **changes, *body);
    if (!after) return Response::error(after.error());
    // Announced only once the marks are stored; the error returns above leave listeners
    // undisturbed.
    state.announcer->hunks_marked(id);
    return Response::json(*after);
}

// Lists the workspace's notes, narrowed by the query's status and file path. Notes need only a
// registered workspace, so this uses find_workspace where the overview and marking use
// find_git_workspace.
Response list_review_notes_handler(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto query = read_query_record<ReviewNotesQuery>(req);
    if (!query) return std::move(query.error());
    auto workspace = find_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    auto notes = state.review_store->list_review_notes(id, note_status_filter(query->status), query->file_path);
    if (!notes) return Response::error(notes.error());
    return Response::json(*notes);
}

Response create_review_note_handler(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    auto body = read_json_body<proto::review::CreateReviewNoteReq>(req);
    if (!body) return std::move(body.error());
    auto workspace = find_workspace(state, id);
    if (!workspace) return Response::error(workspace.error());
    // Checked before the store is written, so a refused file or line leaves no note behind and
    // announces nothing.
    if (auto within = fs_ops::note_line_within_file(workspace->root_path, body->file_path, body->line_number); !within)
        return Response::error(within.error());
    auto note = state.review_store->create_review_note(id, *body);
    if (!note) return Response::error(note.error());
    // The path comes from the stored note, not from the request body.
    state.announcer->note_changed(id, note->file_path);
    return Response::json(*note);
}

Response update_review_note_handler(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    const std::string note_id(req.param("note_id"));
    auto body = read_json_body<proto::review::UpdateReviewNoteReq>(req);
    if (!body) return std::move(body.error());
    // This check must come before the update, because update_review_note takes only the note's id
    // and is not told the workspace.
    auto existing = note_in_workspace(state, id, note_id);
    if (!existing) return std::move(existing.error());
    auto note = state.review_store->update_review_note(note_id, *body);
    if (!note) return Response::error(note.error());
    state.announcer->note_changed(id, note->file_path);
    return Response::json(*note);
}

// Replies in three ways: an error when the note is not in this workspace or the store fails,
// deleted false when nothing was removed, and the usual deleted reply otherwise.
Response delete_review_note_handler(const AppState& state, Request& req) {
    const std::string id(req.param("id"));
    const std::string note_id(req.param("note_id"));
    // Besides checking the owner, this keeps the note's file path, which the announcement needs
    // after the note is gone.
    auto existing = note_in_workspace(state, id, note_id);
    if (!existing) return std::move(existing.error());
    auto deleted = state.review_store->delete_review_note(id, note_id);
    if (!deleted) return Response::error(deleted.error());
    // Reached when the note was there at the lookup but gone by the delete, as when two requests
    // delete it at once. Nothing changed here, so nothing is announced.
    if (!*deleted) return Response::json_text(200, R"({"deleted":false})");
    state.announcer->note_changed(id, existing->file_path);
    return deleted_reply();
}

}  // namespace lurvik::routes
