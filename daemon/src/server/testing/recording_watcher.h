#pragma once
// A workspace watcher that only records the commands it is handed.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "watcher/workspace_watcher.h"

namespace lurvik::testing {

class RecordingWatcher final : public watcher::WorkspaceWatcher {
public:
    void watch(std::string id, std::filesystem::path root, std::optional<watcher::GitFolders>) override {
        std::lock_guard lock(mutex_);
        commands_.push_back("watch " + id + " " + root.string());
    }
    void unwatch(std::string id) override {
        std::lock_guard lock(mutex_);
        commands_.push_back("unwatch " + id);
    }
    // The commands since the last call, as "watch id root" / "unwatch id".
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(commands_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

}  // namespace lurvik::testing
