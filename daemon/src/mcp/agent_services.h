#pragma once
// What the agent tools need from the rest of the daemon: the review store, the git
// engine, the workspace services and the shared state. The tools see only this
// interface, so they can run against the real engines or an in-memory fake.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "protocol/events.h"
#include "protocol/fs.h"
#include "protocol/git.h"
#include "protocol/review.h"
#include "protocol/root.h"
#include "review/workspace_record.h"

namespace lurvik::mcp {

class AgentServices {
public:
    virtual ~AgentServices() = default;

    // ---- review store
    // NotFound "workspace not found: {id}".
    virtual Result<WorkspaceRecord> get_workspace(std::string_view id) = 0;
    // Most recently opened first.
    virtual Result<std::vector<WorkspaceRecord>> list_workspaces() = 0;
    // Registers an existing folder under its canonical path, or refreshes the row of a
    // folder registered before (keeping its id, updating its last-opened time).
    virtual Result<WorkspaceRecord> register_workspace(std::string_view root_path) = 0;
    // Never fails: counts that cannot be computed are zero.
    virtual proto::WorkspaceInfo enrich_workspace(const WorkspaceRecord& workspace) = 0;
    // The same for every workspace of a list, all of them within the bound one has: a workspace
    // whose repository is stuck costs the others nothing.
    virtual std::vector<proto::WorkspaceInfo> enrich_workspaces(const std::vector<WorkspaceRecord>& workspaces) = 0;
    // Notes of one workspace, optionally filtered by status and by exact stored path.
    virtual Result<std::vector<proto::review::ReviewNote>> list_review_notes(
        std::string_view workspace_id, std::optional<proto::review::ReviewNoteStatus> status,
        std::optional<std::string> file_path) = 0;
    virtual Result<proto::review::ReviewNote> create_review_note(std::string_view workspace_id,
                                                                 const proto::review::CreateReviewNoteReq& req) = 0;
    // Found by id in any workspace; NotFound "review note not found: {id}".
    virtual Result<proto::review::ReviewNote> update_review_note(std::string_view note_id,
                                                                 const proto::review::UpdateReviewNoteReq& req) = 0;

    // ---- git engine
    // The worktrees of each root's repository, in order, all of them within one bound.
    virtual std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> list_worktrees(
        const std::vector<std::filesystem::path>& roots) = 0;
    virtual Result<proto::review::ReviewOverview> compute_review_overview(std::string_view workspace_id,
                                                                          const std::filesystem::path& root,
                                                                          std::string_view baseline_ref) = 0;

    // ---- workspace services
    // Confines a workspace-relative path to the root.
    virtual Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root,
                                                            std::string_view relative_path, bool must_exist) = 0;
    virtual Result<proto::fs::SearchResp> search_workspace(const std::filesystem::path& root,
                                                           const proto::fs::SearchReq& req) = 0;

    // ---- shared state
    // Copy of the editor context the front end last reported.
    virtual std::optional<proto::events::ActiveEditorContext> get_active_context() = 0;
    // Fire and forget.
    virtual void watch_workspace(std::string_view workspace_id, const std::filesystem::path& root) = 0;
    // Asks every client's page to show the place.
    virtual void navigate(proto::events::server_event::UiNavigate place) = 0;
    // A review note of the workspace was added or changed (announced to its clients).
    virtual void note_changed(const std::string& workspace_id, std::optional<std::string> file_path) = 0;
};

}  // namespace lurvik::mcp
