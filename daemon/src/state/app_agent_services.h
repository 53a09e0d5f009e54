#pragma once
// The agent tools' view of the running daemon: the review store, the git and workspace
// engines, the active editor context, the watcher and the event bus of one AppState.

#include "mcp/agent_services.h"
#include "state/state.h"

namespace lurvik {

class AppAgentServices final : public mcp::AgentServices {
public:
    // The state must hold a review store and an event bus. Made for one call: the lists it gives
    // (workspaces and their worktrees) wait for repositories in use until one bound from now,
    // all of them together.
    explicit AppAgentServices(AppState state)
        : state_(std::move(state)), lists_until_(std::chrono::steady_clock::now() + kDescribeWait) {}

    Result<WorkspaceRecord> get_workspace(std::string_view id) override;
    Result<std::vector<WorkspaceRecord>> list_workspaces() override;
    Result<WorkspaceRecord> register_workspace(std::string_view root_path) override;
    proto::WorkspaceInfo enrich_workspace(const WorkspaceRecord& workspace) override;
    std::vector<proto::WorkspaceInfo> enrich_workspaces(const std::vector<WorkspaceRecord>& workspaces) override;
    Result<std::vector<proto::review::ReviewNote>> list_review_notes(
        std::string_view workspace_id, std::optional<proto::review::ReviewNoteStatus> status,
        std::optional<std::string> file_path) override;
    Result<proto::review::ReviewNote> create_review_note(std::string_view workspace_id,
                                                         const proto::review::CreateReviewNoteReq& req) override;
    Result<proto::review::ReviewNote> update_review_note(std::string_view note_id,
                                                         const proto::review::UpdateReviewNoteReq& req) override;
    std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> list_worktrees(
        const std::vector<std::filesystem::path>& roots) override;
    Result<proto::review::ReviewOverview> compute_review_overview(std::string_view workspace_id,
                                                                  const std::filesystem::path& root,
                                                                  std::string_view baseline_ref) override;
    Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view relative_path,
                                                    bool must_exist) override;
    Result<proto::fs::SearchResp> search_workspace(const std::filesystem::path& root,
                                                   const proto::fs::SearchReq& req) override;
    std::optional<proto::events::ActiveEditorContext> get_active_context() override;
    void watch_workspace(std::string_view workspace_id, const std::filesystem::path& root) override;
    void navigate(proto::events::server_event::UiNavigate place) override;
    void note_changed(const std::string& workspace_id, std::optional<std::string> file_path) override;

private:
    AppState state_;
    std::chrono::steady_clock::time_point lists_until_;
};

}  // namespace lurvik
