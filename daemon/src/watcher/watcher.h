#pragma once
// The workspace watcher: one kernel notification instance for the daemon, recursive watches
// over every watched workspace (folders created later included), changed paths gathered per
// workspace and flushed every 120 ms as server events. When the kernel drops events (queue
// overflow) or the watch limit is reached, the workspace is rescanned so no change goes unseen.
// The changed paths themselves can be asked for sooner (a catch-up), so that answers kept from
// the working tree show every change made before a request, not only those of the last batch.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/monotonic_clock.h"
#include "protocol/events.h"
#include "watcher/notify_backend.h"
#include "watcher/workspace_watcher.h"

namespace lurvik::watcher {

// Receives the watcher's events, tagged with the workspace id; called on the watcher's thread.
class WatchEventSink {
public:
    virtual ~WatchEventSink() = default;
    virtual void emit(const std::string& workspace_id, proto::events::ServerEvent event) = 0;
    // Changed working-tree paths (relative to the root, as FsChanged names them), handed over as
    // soon as the watcher has read them: at a catch-up, and otherwise right before the batch that
    // reports them. A path is handed over again only after a later change of it.
    virtual void paths_changed(const std::string& /*workspace_id*/, const std::vector<std::string>& /*paths*/) {}
};

// A sink that hands every event to a function (for example the event bus's emit), and the
// changed paths to another when given.
class FunctionSink final : public WatchEventSink {
public:
    using Fn = std::function<void(const std::string& workspace_id, proto::events::ServerEvent event)>;
    using PathsFn = std::function<void(const std::string& workspace_id, const std::vector<std::string>& paths)>;
    explicit FunctionSink(Fn fn, PathsFn paths = {}) : fn_(std::move(fn)), paths_(std::move(paths)) {}
    void emit(const std::string& workspace_id, proto::events::ServerEvent event) override {
        fn_(workspace_id, std::move(event));
    }
    void paths_changed(const std::string& workspace_id, const std::vector<std::string>& paths) override {
        if (paths_) paths_(workspace_id, paths);
    }

private:
    Fn fn_;
    PathsFn paths_;
};

struct WatcherOptions {
    std::chrono::milliseconds tick{120};
    // How often a workspace that ran into the watch limit is rescanned.
    std::chrono::milliseconds degraded_poll{2000};
};

// Modification time of the later of .git/HEAD and .git/index under the root.
struct GitMetaStamp {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    bool operator==(const GitMetaStamp&) const = default;
};
std::optional<GitMetaStamp> read_git_meta_stamp(const std::filesystem::path& root);

// True for paths whose changes are never reported: .DS_Store, "*.lock", the temporary files
// of the daemon's own writes (".name.<16 hex>.tmp"), ".git" itself, its
// objects, logs and hooks, and anything under node_modules, target, venv, .venv, __pycache__
// or .pytest_cache.
bool should_ignore_watch_path(const std::string& root, const std::string& path);

class WatcherManager final : public WorkspaceWatcher {
public:
    // Starts the watcher's thread. With no backend (inotify unavailable) watch() does nothing.
    // Ticks and rescans of degraded workspaces are timed by `clock`.
    WatcherManager(std::shared_ptr<WatchEventSink> sink, std::unique_ptr<NotifyBackend> backend, WatcherOptions options,
                   std::shared_ptr<const MonotonicClock> clock);
    ~WatcherManager();
    WatcherManager(const WatcherManager&) = delete;
    WatcherManager& operator=(const WatcherManager&) = delete;

    // Never wait. Watching a watched id again does nothing, even with another root; a root that
    // cannot be watched leaves the id unwatched, so a later watch() tries again.
    void watch(std::string workspace_id, std::filesystem::path root) override;
    void unwatch(std::string workspace_id) override;
    std::uint64_t change_epoch(const std::string& workspace_id) const override;
    // Reads the kernel's queue now and hands the workspace's paths not handed over yet to the
    // sink's paths_changed; returns once that is done. Events are still sent at the next tick.
    void catch_up(const std::string& workspace_id) override;

    // Blocks until every command sent before the call has been handled (for tests and shutdown).
    void sync();
    // Whether the id is watched right now (after sync()).
    bool is_watched(const std::string& workspace_id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lurvik::watcher
