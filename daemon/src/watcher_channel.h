#pragma once
// The unbounded command channel from the shared state to the workspace watcher.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace lurvik {

struct WatchCommand {
    std::string workspace_id;
    std::filesystem::path root;
};
struct UnwatchCommand {
    std::string workspace_id;
};
using WatcherCommand = std::variant<WatchCommand, UnwatchCommand>;

class WatcherCommandChannel {
public:
    // Never waits; false when the receiving side has gone.
    bool send(WatcherCommand cmd);
    // Waits for the next command; nullopt once closed and drained.
    std::optional<WatcherCommand> receive();
    std::optional<WatcherCommand> try_receive();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WatcherCommand> queue_;
    bool closed_ = false;
};

}  // namespace lurvik
