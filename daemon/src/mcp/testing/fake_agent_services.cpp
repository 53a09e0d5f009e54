/*
 * Answers the agent services calls from vectors and maps a test can fill, while the folders it
 * registers are looked up on the real disk. Workspaces and notes draw their ids from one counter
 * and their times from one logical clock that moves by one per registration, creation or update,
 * so a fixed order of calls gives repeatable values. Worktree, overview, search, watch, navigation
 * and note-change calls append what they were asked to public lists. Errors come from the fail_
 * members, a few special inputs and the checks on arguments.
 */
#include "mcp/testing/fake_agent_services.h"

#include <algorithm>

#include "base/text_utf8.h"

namespace lurvik::testing {

Result<WorkspaceRecord> FakeAgentServices::get_workspace(std::string_view id) {
    for (const auto& w : workspaces)
        if (w.id == id) return w;
    return unexpected(DaemonError::not_found("workspace not found: " + std::string(id)));
}

// While fail_list_workspaces is set, each call returns that error; it is not cleared after use.
Result<std::vector<WorkspaceRecord>> FakeAgentServices::list_workspaces() {
    if (fail_list_workspaces) return unexpected(*fail_list_workspaces);
    // Sorting a copy leaves the registration order in workspaces untouched.
    auto sorted = workspaces;
    // Newest first. Records filled in by hand with equal times keep their order in the vector.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.last_opened_ms > b.last_opened_ms; });
    return sorted;
}

// Registering a known folder refreshes its time instead of adding a record. On a new fake the
// first call gives ws-1 at 1001; the same folder again gives ws-1 at 1002, which moves it to the
// front of list_workspaces.
Result<WorkspaceRecord> FakeAgentServices::register_workspace(std::string_view root_path) {
    const std::string text(trim_white_space(root_path));
    // With an error code, a path that can't be examined reads as not a directory and becomes a bad
    // request instead of an exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(text, ec))
        return unexpected(DaemonError::bad_request("directory does not exist: " + text));
    // Symlinks and dot components are resolved here, so different spellings of one folder compare
    // equal below.
    const auto canonical = std::filesystem::canonical(text);
    for (auto& w : workspaces) {
        if (w.root_path == canonical) {
            w.last_opened_ms = ++clock_ms;
            return w;
        }
    }
    // next_id is shared with the notes: a workspace ws-1 followed by a note gives note-2.
    WorkspaceRecord w{"ws-" + std::to_string(next_id++), canonical.filename().string(), canonical, ++clock_ms};
    workspaces.push_back(w);
    return w;
}

std::vector<proto::WorkspaceInfo> FakeAgentServices::enrich_workspaces(const std::vector<WorkspaceRecord>& workspaces) {
    std::vector<proto::WorkspaceInfo> out;
    for (const auto& w : workspaces) out.push_back(enrich_workspace(w));
    return out;
}

// Git state and file counts are constants, with no repository read; the rest is copied from the
// record.
proto::WorkspaceInfo FakeAgentServices::enrich_workspace(const WorkspaceRecord& w) {
    return {.id = w.id,
            .name = w.name,
            .root_path = w.root_path.string(),
            .is_git_repo = true,
            .current_branch = "main",
            .unreviewed_files = 1,
            .changed_files = 2,
            .last_opened_ms = w.last_opened_ms};
}

// The filters combine, and an unset one lets everything through. An unknown workspace gives an
// empty list, not an error.
Result<std::vector<review::ReviewNote>> FakeAgentServices::list_review_notes(
    std::string_view workspace_id, std::optional<review::ReviewNoteStatus> status,
    std::optional<std::string> file_path) {
    if (fail_list_notes) return unexpected(*fail_list_notes);
    std::vector<review::ReviewNote> out;
    for (const auto& n : notes) {
        if (n.workspace_id != workspace_id) continue;
        if (status && n.status != *status) continue;
        // An exact match against the stored path: "/src/a.txt" misses a note that
        // create_review_note stored as "src/a.txt".
        if (file_path && n.file_path != *file_path) continue;
        out.push_back(n);
    }
    return out;
}

Result<review::ReviewNote> FakeAgentServices::create_review_note(std::string_view workspace_id,
                                                                 const review::CreateReviewNoteReq& req) {
    // Strips every leading slash, so "//src/a.txt" becomes "src/a.txt" and "/" ends up empty and
    // is refused below.
    std::string_view path = req.file_path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return unexpected(DaemonError::bad_request("file_path cannot be empty"));
    // Trimming serves this check only; the body is stored as sent, outer white space included.
    if (trim_white_space(req.body).empty()) return unexpected(DaemonError::bad_request("body cannot be empty"));
    // Braced initialisers run in order, so created_at_ms advances the clock first and
    // updated_at_ms then reads the same value. Swapping the two would make them differ.
    review::ReviewNote note{.id = "note-" + std::to_string(next_id++),
                            .workspace_id = std::string(workspace_id),
                            .file_path = std::string(path),
                            .line_number = req.line_number == 0 ? 1 : req.line_number,
                            .hunk_hash = req.hunk_hash,
                            .code_snippet = req.code_snippet,
                            .body = req.body,
                            .status = review::ReviewNoteStatus::Open,
                            .resolution_note = std::nullopt,
                            .created_at_ms = ++clock_ms,
                            .updated_at_ms = clock_ms};
    notes.push_back(note);
    return note;
}

// Members left unset in the request keep their stored values, but the update time advances even if
// none is set.
Result<review::ReviewNote> FakeAgentServices::update_review_note(std::string_view note_id,
                                                                 const review::UpdateReviewNoteReq& req) {
    for (auto& n : notes) {
        if (n.id != note_id) continue;
        if (req.status) n.status = *req.status;
        if (req.resolution_note) {
            const auto trimmed = trim_white_space(*req.resolution_note);
            // A blank text clears the resolution note, whereas an absent one leaves it alone.
            n.resolution_note = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        }
        if (req.body) n.body = *req.body;
        n.updated_at_ms = ++clock_ms;
        return n;
    }
    return unexpected(DaemonError::not_found("review note not found: " + std::string(note_id)));
}

// Gives one result per root in the order asked, so a root without an entry fails in its own slot
// and the others still get answers.
std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> FakeAgentServices::list_worktrees(
    const std::vector<std::filesystem::path>& roots) {
    std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> out;
    for (const auto& root : roots) {
        worktree_roots_asked.push_back(root.string());
        // The key must equal the root's string exactly, as no path is normalised here.
        auto it = worktrees.find(root.string());
        if (it == worktrees.end())
            out.emplace_back(unexpected(DaemonError::bad_request("not a git repository: " + root.string())));
        else out.emplace_back(it->second);
    }
    return out;
}

Result<review::ReviewOverview> FakeAgentServices::compute_review_overview(std::string_view,
                                                                          const std::filesystem::path& root,
                                                                          std::string_view baseline_ref) {
    // Recorded before the check, so refused baselines show up in the list too.
    overview_baselines.emplace_back(baseline_ref);
    // The one baseline that fails, which lets a test reach the git error path.
    if (baseline_ref == "nope") return unexpected(DaemonError::from_git_message("revspec 'nope' not found"));
    review::ReviewOverview o;
    o.baseline_ref = std::string(baseline_ref);
    // The totals are set by hand and must stay in step with the single file below and its two
    // hunks.
    o.total_files = 1;
    o.total_hunks = 2;
    o.files.push_back({.path = "src/a.txt",
                       .module_path = "src",
                       .category = review::FileCategory::CoreCode,
                       .status = proto::git::GitFileStatus::Modified,
                       .staged = false,
                       .additions = 3,
                       .deletions = 1,
                       .total_hunks = 2,
                       .reviewed_hunks = 0,
                       .review_state = review::ReviewStatus::Unreviewed,
                       .modified_ms = 5,
                       .hunk_hashes = {"h1", "h2"}});
    (void)root;
    return o;
}

// The ".." check looks at components without resolving them, so "a/../b" is refused as well.
Result<std::filesystem::path> FakeAgentServices::resolve_safe_path(const std::filesystem::path& root,
                                                                   std::string_view relative, bool must_exist) {
    if (relative.empty()) return unexpected(DaemonError::bad_request("path cannot be empty"));
    // A ".." component leads out; a name such as "..x" does not.
    for (const auto& part : std::filesystem::path(std::string(relative)))
        if (part == "..") return unexpected(DaemonError::forbidden("path escapes workspace: " + std::string(relative)));
    auto full = root / std::string(relative);
    std::error_code ec;
    // With must_exist false, a path to a file not yet created is accepted.
    if (must_exist && !std::filesystem::exists(full, ec))
        return unexpected(DaemonError::not_found("path not found: " + std::string(relative)));
    return full;
}

Result<proto::fs::SearchResp> FakeAgentServices::search_workspace(const std::filesystem::path&,
                                                                  const proto::fs::SearchReq& req) {
    searches.push_back(req);
    // Only the pattern "(" with is_regex set fails; no other pattern is checked, and the failed
    // request is already recorded.
    if (req.is_regex && req.query == "(") return unexpected(DaemonError::bad_request("invalid regex: missing )"));
    // Works on a copy so that search_answer keeps its own query; the results don't depend on the
    // request.
    auto answer = search_answer;
    answer.query = req.query;
    return answer;
}

// Starts no watcher. Repeated requests are all kept, so a test can count them.
void FakeAgentServices::watch_workspace(std::string_view id, const std::filesystem::path& root) {
    watched.emplace_back(std::string(id), root.string());
}

void FakeAgentServices::navigate(events::server_event::UiNavigate place) {
    emitted.push_back({std::nullopt, std::move(place)});
}

// Creating or updating a note doesn't call this, so entries show that the caller announced the
// change itself.
void FakeAgentServices::note_changed(const std::string& workspace_id, std::optional<std::string> file_path) {
    changed_notes.push_back({workspace_id, std::move(file_path)});
}

}  // namespace lurvik::testing
