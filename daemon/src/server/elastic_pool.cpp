#include "server/elastic_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lurvik {

// Shared with the threads, which outlive the pool while their work goes on.
struct ElasticPool::Core {
    Limits limits;
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    // Work handed to idle threads, never more than there are idle ones.
    std::deque<std::function<void()>> handed;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    static void serve(const std::shared_ptr<Core>& core, std::function<void()> work) {
        for (;;) {
            work();
            work = nullptr;
            std::unique_lock lock(core->mutex);
            ++core->idle;
            core->work_ready.wait_for(lock, core->limits.idle_retire,
                                      [&] { return !core->handed.empty() || core->stopping; });
            --core->idle;
            if (core->handed.empty()) {
                --core->threads;
                return;
            }
            work = std::move(core->handed.front());
            core->handed.pop_front();
        }
    }
};

ElasticPool::ElasticPool(Limits limits) : core_(std::make_shared<Core>()) { core_->limits = limits; }

ElasticPool::~ElasticPool() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->work_ready.notify_all();
}

bool ElasticPool::try_run(std::function<void()> work) {
    std::unique_lock lock(core_->mutex);
    if (core_->stopping) return false;
    if (core_->idle > core_->handed.size()) {
        core_->handed.push_back(std::move(work));
        lock.unlock();
        core_->work_ready.notify_one();
        return true;
    }
    if (core_->threads >= core_->limits.max_threads) return false;
    ++core_->threads;
    try {
        std::thread([core = core_, work = std::move(work)]() mutable { Core::serve(core, std::move(work)); }).detach();
    } catch (const std::system_error&) {
        --core_->threads;
        return false;
    }
    return true;
}

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(core_->mutex);
    return core_->threads;
}

std::size_t ElasticPool::idle_threads() const {
    std::lock_guard lock(core_->mutex);
    return core_->idle - core_->handed.size();
}

}  // namespace lurvik
