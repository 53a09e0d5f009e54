#pragma once
// Assembles the shared state and the HTTP service of a daemon: the one place an AppState is
// built, for the daemon itself and for tests.

#include <memory>

#include "server/http/http_service.h"
#include "state/state.h"

namespace lurvik {

struct App {
    AppState state;
    std::shared_ptr<const HttpService> service;
};

// What the app is built from besides its configuration. The daemon passes the machine's seam
// and leaves the rest empty; tests hand in fakes.
struct AppParts {
    OsEnv os;  // every member set
    // Empty: state.db in the data folder, stamped with the seam's wall clock.
    std::shared_ptr<ReviewStore> review_store;
    // Empty: the machine's facts, asked through the seam.
    std::shared_ptr<HostFacts> host;
    // Empty: the inotify watcher (emitting on the event bus) when `watchers` is set, else one
    // that watches nothing.
    std::shared_ptr<::lurvik::watcher::WorkspaceWatcher> watcher;
    bool watchers = true;
};

// Opens state.db when no store is given (its failure is returned unchanged, before anything
// else exists), builds every other member of the state and watches every stored workspace again.
Result<App> create_app(DaemonConfig config, AppParts parts);

}  // namespace lurvik
