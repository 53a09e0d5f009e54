#pragma once
// Assembles the shared state and the HTTP service of a serving daemon.

#include <memory>

#include "server/http/http_service.h"
#include "state/state.h"

namespace lurvik {

struct App {
    AppState state;
    std::shared_ptr<const HttpService> service;
};

// Opens state.db (its failure is returned unchanged, before anything else exists), builds
// the event bus, the workspace watcher (emitting on the bus) when `watchers` is set, and
// watches every stored workspace again.
Result<App> create_app(DaemonConfig config, bool watchers);

}  // namespace lurvik
