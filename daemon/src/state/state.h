#pragma once
// The daemon's shared state: one set of members shared by every handler and session.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "host/machine_facts.h"
#include "host/network_mode.h"
#include "os/os_env.h"
#include "protocol/events.h"
#include "protocol/git.h"
#include "protocol/review.h"
#include "watcher/workspace_watcher.h"

namespace lurvik {

class ReviewStore;
class EventBus;
class TerminalManager;
class ActiveContextSlot;
class ChangeAnnouncer;
class WarmStatus;
class WorkspaceRepositories;
struct WorkspaceRecord;
template <class T>
class DeadlineWork;
namespace proto {
struct WorkspaceInfo;
}
namespace fs_ops {
class InPlaceWrites;
}

// How long describing workspaces (their list, a registration) waits for repositories other
// requests are using, all of the list together.
inline constexpr std::chrono::seconds kDescribeWait{5};

struct DaemonConfig {
    std::string bind;
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> static_dir;
    std::optional<std::string> auth_token;  // absent with --no-auth
    std::uint16_t port = 0;                 // as configured, not as bound
    NetworkMode network_mode = NetworkMode::Local;
};

// Copies share every member. No member is ever null (server/app.h builds them all).
struct AppState {
    std::shared_ptr<const DaemonConfig> config;
    std::shared_ptr<const OsEnv> os;
    std::shared_ptr<ReviewStore> review_store;
    std::shared_ptr<EventBus> event_bus;
    std::shared_ptr<TerminalManager> terminals;
    std::shared_ptr<ActiveContextSlot> active_context;
    std::shared_ptr<::lurvik::watcher::WorkspaceWatcher> watcher;  // one that reports nothing when watchers are off
    std::shared_ptr<HostFacts> host;
    std::shared_ptr<WarmStatus> warm_status;
    std::shared_ptr<ChangeAnnouncer> announcer;                    // puts the events that follow a change on event_bus
    std::shared_ptr<const fs_ops::InPlaceWrites> in_place_writes;  // records in the data folder
    std::shared_ptr<WorkspaceRepositories> repositories;           // of the watched workspaces
    // The descriptions of workspaces with their counts, read off the list's thread: by the
    // workspace's folder, which a registration made again keeps.
    std::shared_ptr<DeadlineWork<proto::WorkspaceInfo>> described;
    // For the same list, whether git may be handed the files it opens by name, by folder; the
    // look stops once no description waits for it.
    std::shared_ptr<DeadlineWork<VoidResult>> git_files_checked;

    // Closes the stores at once, for a stop that cannot wait for the work in progress: waits at
    // most `limit` for the call using one now. Whether they closed.
    bool close_stores(std::chrono::milliseconds limit) const;
    // For the same stop: removes the lock and temporary files the abandoned work made in
    // repositories, so that git is not kept out of them. What was removed.
    std::vector<std::filesystem::path> remove_abandoned_git_locks() const;

    // Neither waits for the watcher; watching notes the workspace's repository.
    void watch_workspace(std::string workspace_id, std::filesystem::path root) const;
    // Also drops the workspace's warm answers and open repository.
    void unwatch_workspace(std::string workspace_id) const;
    // After a request that may have written to any workspace: its warm answers are not kept.
    void daemon_may_have_written() const;

    // Whether git may be asked about the workspace: every file it opens by name is a regular file
    // of sane size or absent (fs_ops/git_read_files.h, and the rule files the watcher keeps,
    // caught up first so a file made before the call is seen; while the watcher's first walk of
    // the workspace goes on, they are looked for by a walk of their own instead of waiting for
    // it, fs_ops/git_rule_files.h). Else Conflict naming the file.
    VoidResult git_files_readable(const std::string& workspace_id, const std::filesystem::path& root) const;

    // The same for the repository's own files alone (fs_ops/git_read_files.h), looked at off the
    // caller's thread by `wait_until` (then busy), for a list of workspaces; the look stops once
    // nobody waits for it.
    VoidResult repository_files_readable(const std::filesystem::path& root,
                                         std::chrono::steady_clock::time_point wait_until) const;

    // The review overview against the baseline, from the warm answers when they are kept.
    Result<proto::review::ReviewOverview> review_overview(const std::string& workspace_id,
                                                          const std::filesystem::path& root,
                                                          std::string_view baseline) const;
    // The worktrees of the repository at `root`, each marked with the workspace registered there;
    // read in the repository's queue like every other use of it, a wait there ending once nobody
    // waits for the answer, or busy at `wait_until` (by default, the repository's own bound).
    Result<std::vector<proto::git::GitWorktreeEntry>> worktrees(
        const std::filesystem::path& root,
        std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt) const;
    // File path to its unreviewed hunks against "HEAD", from the same answers as the overview.
    Result<std::unordered_map<std::string, std::uint64_t>> unreviewed_hunks(const std::string& workspace_id,
                                                                            const std::filesystem::path& root) const;
    // The workspace as the API lists it, its counts from the warm answers when they are kept
    // (no branch or counts when git may not be asked about it). A repository still in use by
    // another request at `wait_until`, or counts not read by then, are described without them
    // rather than waited for: git may be stuck there, and the workspaces after this one are
    // listed too. Counts still being read when a description gave up on them are not waited
    // for again until they are read. The look at the files git opens by name has the same bound
    // (then no branch or counts either).
    proto::WorkspaceInfo describe_workspace(const WorkspaceRecord& record,
                                            std::chrono::steady_clock::time_point wait_until) const;

    // The editor context last reported (none before the first report).
    std::optional<proto::events::ActiveEditorContext> get_active_context() const;
    // Stores the context with updated_at_ms replaced by the daemon's clock.
    void set_active_context(proto::events::ActiveEditorContext context) const;
};

}  // namespace lurvik
