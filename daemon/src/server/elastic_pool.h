#pragma once
// Threads for handlers that may block: a thread is added when none is idle, up to a ceiling,
// and one left idle for a while ends. A handler stuck in a system call holds its own thread
// and nothing else; the pool never waits for one (a stop abandons it).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace lurvik {

class ElasticPool {
public:
    struct Limits {
        std::size_t max_threads = 256;
        // How long a thread waits for work before it ends.
        std::chrono::milliseconds idle_retire{30000};
    };

    explicit ElasticPool(Limits limits);
    // Idle threads end now, busy ones once their work is done; none is waited for.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Runs `work` (which must not throw) on an idle thread, or on a new one; false when every
    // thread is busy and there are as many as the ceiling (or no thread could be started).
    bool try_run(std::function<void()> work);
    // try_run on this pool's threads for holders that may outlive the pool (then it takes no work).
    using Starter = std::function<bool(std::function<void()>)>;
    Starter starter() const;

    std::size_t threads() const;
    std::size_t idle_threads() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace lurvik
