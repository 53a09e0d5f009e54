#include "main/stop_deadline.h"

#include <cstdlib>

namespace lurvik {

StopDeadline::StopDeadline(std::chrono::milliseconds limit, std::function<void()> abandon)
    : limit_(limit), abandon_(std::move(abandon)) {}

StopDeadline::~StopDeadline() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void StopDeadline::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || finished_) return;
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        if (finished_cv_.wait_for(lock, limit_, [this] { return finished_; })) return;
        // Held to the end: the orderly stop cannot finish its own cleanup meanwhile.
        abandon_();
        // Destructors would wait for the stuck threads, or free what they still use.
        std::_Exit(0);
    });
}

}  // namespace lurvik
