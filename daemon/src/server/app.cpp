#include "server/app.h"

#include <string_view>
#include <variant>

#include "git_ops/warm_status.h"
#include "state/event_bus.h"
#include "review/review_store.h"
#include "terminal/terminal.h"
#include "watcher/watcher.h"

namespace lurvik {

namespace {
// Open repositories kept at once; each holds its index (about 10 MB per 100,000 files).
constexpr std::size_t kOpenRepositories = 8;
}  // namespace

Result<App> create_app(DaemonConfig config, bool watchers) {
    auto store = ReviewStore::open(config.data_dir / "state.db");
    if (!store) return unexpected(store.error());
    AppState state;
    state.review_store = std::move(*store);
    state.event_bus = std::make_shared<EventBus>();
    auto repos = std::make_shared<RepoCache>(kOpenRepositories);
    // Filled in once the watcher exists; answers are kept only for workspaces it reports on.
    auto epoch_source = std::make_shared<std::weak_ptr<WorkspaceWatcher>>();
    WarmStatusHooks hooks;
    hooks.watch_epoch = [epoch_source](const std::string& id) -> std::uint64_t {
        auto w = epoch_source->lock();
        return w ? w->change_epoch(id) : 0;
    };
    hooks.unreported = [](std::string_view relative) {
        return watcher::should_ignore_watch_path("/w", "/w/" + std::string(relative));
    };
    state.warm_status = std::make_shared<WarmStatus>(repos, std::move(hooks));
    if (watchers) {
        // The sink runs on the watcher's thread and keeps the bus alive as long as it does.
        auto sink = std::make_shared<watcher::FunctionSink>(
            [bus = state.event_bus, warm = std::weak_ptr<WarmStatus>(state.warm_status)](
                const std::string& workspace_id, proto::events::ServerEvent event) {
                // Only the changed paths: the git state the watcher reports besides them (index,
                // HEAD, refs, exclude file) is checked by the kept answers themselves on every use.
                if (auto w = warm.lock()) {
                    if (auto* fs = std::get_if<proto::events::server_event::FsChanged>(&event))
                        w->changed(workspace_id, fs->paths);
                }
                bus->emit(workspace_id, std::move(event));
            });
        auto manager = std::make_shared<watcher::WatcherManager>(std::move(sink));
        *epoch_source = manager;
        state.watcher = std::move(manager);
    }
    state.active_context = std::make_shared<ActiveContextSlot>();
    state.host = make_system_host_facts();
    TerminalManagerOptions terminal_options;
    terminal_options.port = config.port;
    state.terminals = std::make_shared<TerminalManager>(
        [bus = state.event_bus](std::optional<std::string> workspace_id, proto::events::ServerEvent event) {
            bus->emit(std::move(workspace_id), std::move(event));
        },
        std::move(terminal_options));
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
