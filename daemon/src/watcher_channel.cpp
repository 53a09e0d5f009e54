/*
 * Commands pass from senders to a receiver through a deque guarded by one mutex, and a condition
 * variable wakes the receiver for a new command or a close.
 */
#include "watcher_channel.h"

namespace lurvik {

bool WatcherCommandChannel::send(WatcherCommand cmd) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(cmd));
    }
    // Notified after the lock is released, so the woken receiver need not wait for this thread's
    // mutex.
    ready_.notify_one();
    return true;
}

std::optional<WatcherCommand> WatcherCommandChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto cmd = std::move(queue_.front());
    queue_.pop_front();
    return cmd;
}

std::optional<WatcherCommand> WatcherCommandChannel::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto cmd = std::move(queue_.front());
    queue_.pop_front();
    return cmd;
}

void WatcherCommandChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Commands still queued are dropped, so a receiver woken by the close gets nullopt.
        queue_.clear();
    }
    ready_.notify_all();
}

}  // namespace lurvik
