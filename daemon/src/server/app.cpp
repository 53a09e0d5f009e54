#include "server/app.h"

#include <spdlog/spdlog.h>

#include <string_view>

#include "fs_ops/in_place_writes.h"
#include "fs_ops/write_temps.h"
#include "git_ops/repository/held_git_locks.h"
#include "git_ops/status/warm_status.h"
#include "protocol/root.h"
#include "review/review_store.h"
#include "state/change_announcer.h"
#include "state/deadline_work.h"
#include "state/event_bus.h"
#include "state/workspace_repositories.h"
#include "terminal/terminal.h"
#include "watcher/watcher.h"

namespace lurvik {

namespace {
// Open repositories kept at once; each holds its index (about 10 MB per 100,000 files).
constexpr std::size_t kOpenRepositories = 8;

// The data folder's records of the locks held in repositories.
constexpr std::string_view kHeldGitLocksFolder = "git-locks";

// Locks a daemon that ended without letting go of them left in repositories (records prove
// them its own), removed before any workspace is used; records are kept from here on.
void clear_locks_of_ended_daemons(const std::filesystem::path& folder) {
    const auto cleared = held_git_locks::clear_left_by_ended_processes(folder);
    for (const auto& file : cleared.removed)
        spdlog::info("removed {}, left by a daemon that ended while holding it", file.string());
    for (const auto& file : cleared.kept)
        spdlog::warn("kept {}: another file has taken the place of the one an ended daemon held", file.string());
    held_git_locks::record_in(folder);
}

// Temporary files of writes a daemon's end cut short, removed where records prove them its own
// (an entry set aside for a discard goes back where nothing took its place); a file merely
// named like one is the user's. Records are kept from here on.
void clear_write_temps_of_ended_daemons(const std::filesystem::path& folder) {
    const auto cleared = fs_ops::clear_write_temps_of_ended_processes(folder);
    for (const auto& file : cleared.removed)
        spdlog::info("removed {}, the temporary file of a write that was cut short", file.string());
    for (const auto& file : cleared.put_back)
        spdlog::info("put {} back, set aside by a discard that was cut short", file.string());
    for (const auto& file : cleared.kept)
        spdlog::warn(
            "left {} alone: it is not the temporary file a write that was cut short made, or could not "
            "be looked at",
            file.string());
    fs_ops::record_write_temps_in(folder);
}

// What the watcher saw is announced; the changed paths also reach the kept answers. Runs on the
// watcher's thread and keeps the announcer alive as long as it does.
class WatcherReports final : public watcher::WatchReports {
public:
    WatcherReports(std::shared_ptr<ChangeAnnouncer> announcer, std::weak_ptr<WarmStatus> warm)
        : announcer_(std::move(announcer)), warm_(std::move(warm)) {}
    void git_state_changed(const std::string& workspace_id) override { announcer_->git_state_changed(workspace_id); }
    void files_changed(const std::string& workspace_id, const std::vector<watcher::ChangedFile>& files) override {
        announcer_->files_changed(workspace_id, files);
    }
    void paths_changed(const std::string& workspace_id, const std::vector<std::string>& paths) override {
        if (auto w = warm_.lock()) w->changed(workspace_id, paths);
    }

private:
    std::shared_ptr<ChangeAnnouncer> announcer_;
    std::weak_ptr<WarmStatus> warm_;
};

void finish_interrupted_writes(const fs_ops::InPlaceWrites& writes) {
    using Outcome = fs_ops::InPlaceWrites::Interrupted::Outcome;
    for (const auto& w : writes.finish_interrupted()) {
        switch (w.outcome) {
            case Outcome::Finished: spdlog::info("finished the write of {} that was cut short", w.file.string()); break;
            case Outcome::AlreadyWhole:
                spdlog::info("the write of {} that was cut short had written it whole", w.file.string());
                break;
            case Outcome::Dropped:
                spdlog::warn("dropped the record of a write of {} that was cut short: {}", w.file.string(), w.reason);
                break;
            case Outcome::SetAside:
                spdlog::warn("left {} as it is ({}); the text of the write that was cut short is kept in {}",
                             w.file.string(), w.reason, w.kept_as.string());
                break;
            case Outcome::Kept:
                spdlog::warn("could not finish the write of {} that was cut short ({}); trying again at the next start",
                             w.file.string(), w.reason);
                break;
        }
    }
}
}  // namespace

Result<App> create_app(DaemonConfig config, AppParts parts) {
    auto os = std::make_shared<const OsEnv>(std::move(parts.os));
    if (!parts.review_store) {
        auto store = ReviewStore::open(config.data_dir / "state.db", os->wall_clock);
        if (!store) return unexpected(store.error());
        parts.review_store = std::move(*store);
    }
    AppState state;
    state.os = os;
    state.review_store = std::move(parts.review_store);
    state.event_bus = std::make_shared<EventBus>(os->wall_clock);
    state.repositories = std::make_shared<WorkspaceRepositories>();
    state.announcer = std::make_shared<ChangeAnnouncer>(state.event_bus);
    auto repos = std::make_shared<RepoCache>(kOpenRepositories);
    // Filled in once the watcher exists; answers are kept only for workspaces it reports on.
    auto epoch_source = std::make_shared<std::weak_ptr<watcher::WorkspaceWatcher>>();
    WarmStatusHooks hooks;
    hooks.watch_epoch = [epoch_source](const std::string& id) -> std::uint64_t {
        auto w = epoch_source->lock();
        return w ? w->change_epoch(id) : 0;
    };
    hooks.catch_up = [epoch_source](const std::string& id) {
        auto w = epoch_source->lock();
        if (w && w->change_epoch(id) != 0) w->catch_up(id);
    };
    hooks.unreported = [](std::string_view relative) {
        return watcher::should_ignore_watch_path("/w", "/w/" + std::string(relative));
    };
    state.warm_status = std::make_shared<WarmStatus>(repos, std::move(hooks));
    state.described = std::make_shared<DeadlineWork<proto::WorkspaceInfo>>();
    state.git_files_checked = std::make_shared<DeadlineWork<VoidResult>>(DeadlineWork<VoidResult>::Unwaited::Stops);
    if (parts.watcher) {
        state.watcher = std::move(parts.watcher);
    } else if (parts.watchers) {
        // The kept answers take only the changed paths: the git state the watcher reports besides
        // them (index, HEAD, refs, exclude file) is checked by the answers themselves on every use.
        auto reports = std::make_shared<WatcherReports>(state.announcer, state.warm_status);
        state.watcher = std::make_shared<watcher::WatcherManager>(std::move(reports), watcher::make_inotify_backend(),
                                                                  watcher::WatcherOptions{}, os->monotonic_clock);
    } else {
        state.watcher = std::make_shared<watcher::IdleWatcher>();
    }
    *epoch_source = state.watcher;
    state.active_context = std::make_shared<ActiveContextSlot>(os->wall_clock);
    state.host = parts.host ? std::move(parts.host) : make_system_host_facts(*os);
    state.terminals = std::make_shared<TerminalManager>(state.announcer, terminal_options(*os, config.port));
    state.in_place_writes =
        std::make_shared<const fs_ops::InPlaceWrites>(config.data_dir / fs_ops::kInPlaceWritesFolder);
    // Before any workspace is watched or written: a file a crash left part written is whole again.
    finish_interrupted_writes(*state.in_place_writes);
    clear_locks_of_ended_daemons(config.data_dir / kHeldGitLocksFolder);
    clear_write_temps_of_ended_daemons(config.data_dir / fs_ops::kWriteTempsFolder);
    state.config = std::make_shared<const DaemonConfig>(std::move(config));
    if (auto list = state.review_store->list_workspaces()) {
        for (auto& w : *list) state.watch_workspace(w.id, w.root_path);
    }
    App app;
    app.state = state;
    app.service = std::make_shared<const HttpService>(state);
    return app;
}

}  // namespace lurvik
