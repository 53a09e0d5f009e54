#pragma once
// The workspace watcher: one kernel notification instance for the daemon, recursive watches
// over every watched workspace (folders created later included), changed paths gathered per
// workspace and reported every 120 ms. When the kernel drops events (queue
// overflow) or the watch limit is reached, the workspace is rescanned so no change goes unseen; a
// root whose name comes to lead to another folder (through a link) is watched anew.
// The changed paths themselves can be asked for sooner (a catch-up), so that answers kept from
// the working tree show every change made before a request, not only those of the last batch.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/monotonic_clock.h"
#include "watcher/notify_backend.h"
#include "watcher/workspace_watcher.h"

namespace lurvik::watcher {

// A working-tree file the watcher saw change, named relative to the root ('/'-separated).
struct ChangedFile {
    std::string path;
    // The content's hash when it is a regular file, read as the batch is flushed.
    std::optional<std::string> disk_hash;
    bool operator==(const ChangedFile&) const = default;
};

// Receives what the watcher saw, per workspace id; called on the watcher's thread.
class WatchReports {
public:
    virtual ~WatchReports() = default;
    // git's own state (HEAD, refs, packed refs, the index, the worktrees' records, the configuration,
    // the repository's exclude and attributes files) changed on disk.
    virtual void git_state_changed(const std::string& workspace_id) = 0;
    // One batch's changed working-tree paths, sorted, each once.
    virtual void files_changed(const std::string& workspace_id, const std::vector<ChangedFile>& files) = 0;
    // Changed working-tree paths (as files_changed names them), handed over as soon as the watcher
    // has read them: at a catch-up, and otherwise right before the batch that reports them. A path
    // is handed over again only after a later change of it.
    virtual void paths_changed(const std::string& /*workspace_id*/, const std::vector<std::string>& /*paths*/) {}
};

struct WatcherOptions {
    std::chrono::milliseconds tick{120};
    // How often a workspace that ran into the watch limit is rescanned.
    std::chrono::milliseconds degraded_poll{2000};
};

// The stat data of the git files whose change alters what routes answer (HEAD, the index,
// MERGE_HEAD, packed refs, the folders of refs and of the worktrees' records, the configuration,
// info/exclude and info/attributes, and the HEAD, index and refs of the submodules' git folders):
// equal stamps mean none of them changed in between.
std::string git_meta_stamp(const GitFolders& git);

// True for paths whose changes are never reported: the temporary files of the daemon's own
// writes (".name.<16 hex>.tmp"), ".git" itself, its objects, logs and hooks, git's lock files
// ("*.lock" inside a .git folder), and anything under node_modules, target, venv, .venv,
// __pycache__ or .pytest_cache.
bool should_ignore_watch_path(const std::string& root, const std::string& path);

class WatcherManager final : public WorkspaceWatcher {
public:
    // Starts the watcher's thread. With no backend (inotify unavailable) watch() does nothing.
    // Ticks and rescans of degraded workspaces are timed by `clock`.
    WatcherManager(std::shared_ptr<WatchReports> reports, std::unique_ptr<NotifyBackend> backend,
                   WatcherOptions options, std::shared_ptr<const MonotonicClock> clock);
    ~WatcherManager();
    WatcherManager(const WatcherManager&) = delete;
    WatcherManager& operator=(const WatcherManager&) = delete;

    // Never wait. Watching a watched id again does nothing, even with another root; a root that
    // cannot be watched leaves the id unwatched, so a later watch() tries again.
    void watch(std::string workspace_id, std::filesystem::path root,
               std::optional<GitFolders> git = std::nullopt) override;
    void unwatch(std::string workspace_id) override;
    std::uint64_t change_epoch(const std::string& workspace_id) const override;
    // Reads the kernel's queue now and hands the workspace's paths not handed over yet to the
    // reports' paths_changed; returns once that is done. The batch is still reported at the next tick.
    void catch_up(const std::string& workspace_id) override;
    std::optional<std::vector<std::filesystem::path>> git_rule_files_to_check(
        const std::string& workspace_id) const override;
    bool first_walk_pending(const std::string& workspace_id) const override;

    // Blocks until every command sent before the call has been handled (for tests and shutdown).
    void sync();
    // Whether the id is watched right now (after sync()).
    bool is_watched(const std::string& workspace_id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lurvik::watcher
