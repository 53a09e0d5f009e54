#include "server/app.h"

#include "state/event_bus.h"
#include "review/review_store.h"
#include "terminal/terminal.h"
#include "watcher/watcher.h"

namespace lurvik {

Result<App> create_app(DaemonConfig config, bool watchers) {
    auto store = ReviewStore::open(config.data_dir / "state.db");
    if (!store) return unexpected(store.error());
    AppState state;
    state.review_store = std::move(*store);
    state.event_bus = std::make_shared<EventBus>();
    if (watchers) {
        // The sink runs on the watcher's thread and keeps the bus alive as long as it does.
        auto sink = std::make_shared<watcher::FunctionSink>(
            [bus = state.event_bus](const std::string& workspace_id, proto::events::ServerEvent event) {
                bus->emit(workspace_id, std::move(event));
            });
        state.watcher = std::make_shared<watcher::WatcherManager>(std::move(sink));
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
