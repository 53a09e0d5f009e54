#pragma once
// The daemon's engines in memory for the agent bridge's tests and benchmark: workspaces and
// notes in vectors, folders real temporary ones, every watch request and event recorded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/agent_services.h"

namespace lurvik::testing {

namespace review = proto::review;
namespace events = proto::events;

struct EmittedEvent {
    std::optional<std::string> workspace_id;
    events::ServerEvent event;
};

struct ChangedNote {
    std::string workspace_id;
    std::optional<std::string> file_path;
};

class FakeAgentServices : public mcp::AgentServices {
public:
    // ---- what the fake holds
    std::vector<WorkspaceRecord> workspaces;
    std::vector<review::ReviewNote> notes;
    std::map<std::string, std::vector<proto::git::GitWorktreeEntry>> worktrees;  // by root path
    std::optional<events::ActiveEditorContext> active_context;
    proto::fs::SearchResp search_answer;
    std::optional<DaemonError> fail_list_workspaces;
    std::optional<DaemonError> fail_list_notes;

    // ---- what the tools did
    std::vector<std::pair<std::string, std::string>> watched;  // id, root
    std::vector<EmittedEvent> emitted;                         // the places shown
    std::vector<ChangedNote> changed_notes;
    std::vector<std::string> worktree_roots_asked;
    std::vector<std::string> overview_baselines;
    std::vector<proto::fs::SearchReq> searches;
    std::int64_t clock_ms = 1000;
    int next_id = 1;

    // Registers directly (as if done before the test).
    WorkspaceRecord add_workspace(const std::filesystem::path& root) { return *register_workspace(root.string()); }

    Result<WorkspaceRecord> get_workspace(std::string_view id) override;
    Result<std::vector<WorkspaceRecord>> list_workspaces() override;
    Result<WorkspaceRecord> register_workspace(std::string_view root_path) override;
    proto::WorkspaceInfo enrich_workspace(const WorkspaceRecord& w) override;
    std::vector<proto::WorkspaceInfo> enrich_workspaces(const std::vector<WorkspaceRecord>& workspaces) override;
    Result<std::vector<review::ReviewNote>> list_review_notes(std::string_view workspace_id,
                                                              std::optional<review::ReviewNoteStatus> status,
                                                              std::optional<std::string> file_path) override;

    // The store's rules: path trimmed and stripped of leading slashes, line 0 stored as 1.
    Result<review::ReviewNote> create_review_note(std::string_view workspace_id,
                                                  const review::CreateReviewNoteReq& req) override;
    Result<review::ReviewNote> update_review_note(std::string_view note_id,
                                                  const review::UpdateReviewNoteReq& req) override;
    std::vector<Result<std::vector<proto::git::GitWorktreeEntry>>> list_worktrees(
        const std::vector<std::filesystem::path>& roots) override;
    Result<review::ReviewOverview> compute_review_overview(std::string_view, const std::filesystem::path& root,
                                                           std::string_view baseline_ref) override;

    // Enough of the real rule for the tools: non-empty, inside the root, existing.
    Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view relative,
                                                    bool must_exist) override;
    Result<proto::fs::SearchResp> search_workspace(const std::filesystem::path&,
                                                   const proto::fs::SearchReq& req) override;
    std::optional<events::ActiveEditorContext> get_active_context() override { return active_context; }

    void watch_workspace(std::string_view id, const std::filesystem::path& root) override;
    void navigate(events::server_event::UiNavigate place) override;
    void note_changed(const std::string& workspace_id, std::optional<std::string> file_path) override;
};

}  // namespace lurvik::testing
