/*
 * Hands work to a waiting thread or to a new one, and refuses it when neither is possible, so
 * there is no backlog. The pool, its starters and its detached threads share one Core, whose mutex
 * guards the counts, the hand-over queue and the stop flag. A thread is born with its first work,
 * then alternates between running and waiting until a wait ends with the queue empty.
 */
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

    static bool try_run(const std::shared_ptr<Core>& core, std::function<void()> work);

    static void serve(const std::shared_ptr<Core>& core, std::function<void()> work) {
        for (;;) {
            work();
            // Destroys what the work captured before the lock is taken, so those destructors run
            // outside the mutex and an idle thread holds on to nothing.
            work = nullptr;
            std::unique_lock lock(core->mutex);
            ++core->idle;
            core->work_ready.wait_for(lock, core->limits.idle_retire,
                                      [&] { return !core->handed.empty() || core->stopping; });
            --core->idle;
            // Looks at the queue and not at why the wait ended: work accepted just before a
            // timeout or a stop is still run.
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

bool ElasticPool::try_run(std::function<void()> work) { return Core::try_run(core_, std::move(work)); }

ElasticPool::Starter ElasticPool::starter() const {
    return [core = core_](std::function<void()> work) { return Core::try_run(core, std::move(work)); };
}

bool ElasticPool::Core::try_run(const std::shared_ptr<Core>& core, std::function<void()> work) {
    std::unique_lock lock(core->mutex);
    if (core->stopping) return false;
    // Work already handed over has claimed an idle thread that has not woken yet: with 2 idle and
    // 2 handed, a third item needs a new thread.
    if (core->idle > core->handed.size()) {
        core->handed.push_back(std::move(work));
        lock.unlock();
        core->work_ready.notify_one();
        return true;
    }
    if (core->threads >= core->limits.max_threads) return false;
    ++core->threads;
    try {
        std::thread([core, work = std::move(work)]() mutable { Core::serve(core, std::move(work)); }).detach();
    } catch (const std::system_error&) {
        --core->threads;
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
    // Cannot wrap, as try_run queues work only while idle is the larger, and a woken thread lowers
    // both under one lock.
    return core_->idle - core_->handed.size();
}

}  // namespace lurvik
