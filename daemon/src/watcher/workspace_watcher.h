#pragma once
// What the shared state asks of the workspace watcher; tests can put a recorder in its place.

#include <filesystem>
#include <string>

namespace lurvik {

class WorkspaceWatcher {
public:
    virtual ~WorkspaceWatcher() = default;
    // Neither call waits for the watcher.
    virtual void watch(std::string workspace_id, std::filesystem::path root) = 0;
    virtual void unwatch(std::string workspace_id) = 0;
};

}  // namespace lurvik
