/*
 * Carries out an agent's requests by passing them to the review store, the shared application
 * state, the file operations, the event bus and the announcer. Methods that work on a folder first
 * check that the workspace root is present, and those that read git data then check that its files
 * are readable, so the first failed check becomes the result and the real work is not started.
 * Work over lists runs against one shared deadline, lists_until_, while describing a single
 * workspace gets a fresh one.
 */
#include "state/app_agent_services.h"

#include "fs_ops/file_search.h"
#include "fs_ops/fs_ops.h"
#include "fs_ops/git_read_files.h"
#include "fs_ops/safe_path.h"
#include "review/review_store.h"
#include "state/change_announcer.h"
#include "state/event_bus.h"
#include "workspace/workspace.h"

namespace lurvik {

// The store pointer is used unchecked here and in the other methods that need it, so the state
// must hold a store before they are called.
Result<WorkspaceRecord> AppAgentServices::get_workspace(std::string_view id) {
    return state_.review_store->get_workspace(id);
}

Result<std::vector<WorkspaceRecord>> AppAgentServices::list_workspaces() {
    return state_.review_store->list_workspaces();
}

Result<WorkspaceRecord> AppAgentServices::register_workspace(std::string_view root_path) {
    // The qualification is needed: inside this class the plain name would find the member function
    // and hide the free one.
    return lurvik::register_workspace(*state_.review_store, root_path);
}

proto::WorkspaceInfo AppAgentServices::enrich_workspace(const WorkspaceRecord& workspace) {
    // The wait starts anew with each call, on the steady clock, so changes to the system time do
    // not stretch or cut it.
    return state_.describe_workspace(workspace, std::chrono::steady_clock::now() + kDescribeWait);
}

std::vector<proto::WorkspaceInfo> AppAgentServices::enrich_workspaces(const std::vector<WorkspaceRecord>& workspaces) {
    std::vector<proto::WorkspaceInfo> out;
    out.reserve(workspaces.size());
    // All records share one deadline instead of getting a wait each, so a long list cannot add up
    // its waits: time spent on the first is gone for the later ones. The result keeps the order of
    // the input, one entry per record.
    for (const auto& workspace : workspaces) out.push_back(state_.describe_workspace(workspace, lists_until_));
    return out;
}

Result<std::vector<proto::review::ReviewNote>> AppAgentServices::list_review_notes(
    std::string_view workspace_id, std::optional<proto::review::ReviewNoteStatus> status,
    std::optional<std::string> file_path) {
    return state_.review_store->list_review_notes(workspace_id, status, std::move(file_path));
}

// A line outside the file fails before the store is asked to create anything. If the workspace
// lookup itself fails, the line check is skipped and the store's create decides what the caller
// gets.
Result<proto::review::ReviewNote> AppAgentServices::create_review_note(std::string_view workspace_id,
                                                                       const proto::review::CreateReviewNoteReq& req) {
    // The same bound as the page's route: no line beyond the end of a file of the workspace.
    if (auto workspace = state_.review_store->get_workspace(workspace_id); workspace)
        if (auto within = fs_ops::note_line_within_file(workspace->root_path, req.file_path, req.line_number); !within)
            return unexpected(std::move(within).error());
    return state_.review_store->create_review_note(workspace_id, req);
}

Result<proto::review::ReviewNote> AppAgentServices::update_review_note(std::string_view note_id,
                                                                       const proto::review::UpdateReviewNoteReq& req) {
    return state_.review_store->update_review_note(note_id, req);
}

// Gives one result per root, in the order of the roots, and a failure stays in its own slot. For
// three roots of which the second is missing, the caller gets a list, an error and a list, so
// entries can be matched to roots by index.
std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> AppAgentServices::list_worktrees(
    const std::vector<std::filesystem::path>& roots) {
    std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> out;
    for (const auto& root : roots) {
        // Checked first, so that a missing folder is reported as such and the git steps are not
        // tried on it.
        if (auto present = workspace_root_present(root); !present) {
            out.emplace_back(unexpected(std::move(present).error()));
            continue;
        }
        // Listing worktrees reads the repository's own files alone, never the folders' rule files.
        if (auto readable = state_.repository_files_readable(root, lists_until_); !readable)
            out.emplace_back(unexpected(std::move(readable).error()));
        else out.push_back(state_.worktrees(root, lists_until_));
    }
    return out;
}

Result<proto::review::ReviewOverview> AppAgentServices::compute_review_overview(std::string_view workspace_id,
                                                                                const std::filesystem::path& root,
                                                                                std::string_view baseline_ref) {
    if (auto present = workspace_root_present(root); !present) return unexpected(std::move(present).error());
    // Unlike the worktree listing, this asks the check that takes the workspace's id as well as
    // its root, and neither this call nor the next is given the lists' deadline.
    if (auto readable = state_.git_files_readable(std::string(workspace_id), root); !readable)
        return unexpected(std::move(readable).error());
    return state_.review_overview(std::string(workspace_id), root, baseline_ref);
}

Result<std::filesystem::path> AppAgentServices::resolve_safe_path(const std::filesystem::path& root,
                                                                  std::string_view relative_path, bool must_exist) {
    // Without this, a missing root could look like a fault in the relative path, even when
    // must_exist is false.
    if (auto present = workspace_root_present(root); !present) return unexpected(std::move(present).error());
    return fs_ops::resolve_safe_path(root, relative_path, must_exist);
}

Result<proto::fs::SearchResp> AppAgentServices::search_workspace(const std::filesystem::path& root,
                                                                 const proto::fs::SearchReq& req) {
    if (auto present = workspace_root_present(root); !present) return unexpected(std::move(present).error());
    // The environment is dereferenced, so the state's `os` and its environment must both be set.
    auto searched = fs_ops::search_workspace(root, req, *state_.os->environment);
    if (!searched) return unexpected(std::move(searched).error());
    // Passes on the matches alone out of the search result. The explicit move matters: a member of
    // a local object is not moved implicitly on return and would be copied.
    return std::move(searched->found);
}

std::optional<proto::events::ActiveEditorContext> AppAgentServices::get_active_context() {
    return state_.get_active_context();
}

void AppAgentServices::watch_workspace(std::string_view workspace_id, const std::filesystem::path& root) {
    state_.watch_workspace(std::string(workspace_id), root);
}

// Every client, whichever workspace it follows.
void AppAgentServices::navigate(proto::events::server_event::UiNavigate place) {
    // The empty first argument names no workspace, which is what addresses the event to all
    // clients.
    state_.event_bus->emit(std::nullopt, std::move(place));
}

void AppAgentServices::note_changed(const std::string& workspace_id, std::optional<std::string> file_path) {
    state_.announcer->note_changed(workspace_id, std::move(file_path));
}

}  // namespace lurvik
