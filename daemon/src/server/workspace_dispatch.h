#pragma once
// Handlers on the elastic pool, each repository's at most a few at a time: the rest wait in
// that repository's own queue (its lane), holding no thread. Requests stuck on one
// repository's files hold that repository's threads only, and all lanes together leave a
// reserve of threads to work of no workspace (the list, host routes). Work runs only while
// someone waits for it: what waited longer than the bound, or whose client has gone, is
// dropped and never runs later.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/elastic_pool.h"

namespace lurvik {

class WorkspaceDispatch {
public:
    struct Limits {
        // Threads one lane may hold.
        std::size_t per_lane = 4;
        // Threads all lanes together may hold; once half of them are held, a lane that holds
        // one gets no more, so that lanes holding none still get a thread.
        std::size_t lane_threads = 224;
        // How long work may wait in its lane before it is dropped.
        std::chrono::milliseconds wait{10000};
    };

    enum class Dropped {
        ClientGone,     // nobody waits for its answer any more
        WaitedTooLong,  // it waited in its lane longer than the bound
    };

    struct Work {
        std::function<void()> run;
        // Asked just before `run` would start: false when nobody waits for the answer any more.
        std::function<bool()> wanted = [] { return true; };
        // Called instead of `run` (on a pool thread, or on the dispatch's own timing thread).
        std::function<void(Dropped)> dropped = [](Dropped) {};
    };

    WorkspaceDispatch(ElasticPool& pool, Limits limits);
    // Queued work is left to its bound; running work is not waited for.
    ~WorkspaceDispatch();
    WorkspaceDispatch(const WorkspaceDispatch&) = delete;
    WorkspaceDispatch& operator=(const WorkspaceDispatch&) = delete;

    // Runs `work` (whose functions must not throw) on the pool: at once when its lane may have
    // another thread (work of no lane, "", always does), else after that lane's earlier work, in
    // order, or not at all (see Dropped). False when the pool could not take work that could
    // start: it is dropped without a call.
    bool submit(const std::string& lane, Work work);
    bool submit(const std::string& lane, std::function<void()> run) {
        return submit(lane, Work{.run = std::move(run)});
    }

    // What runs and what waits in `lane` now, and what waits in every lane.
    std::size_t running(const std::string& lane) const;
    std::size_t waiting(const std::string& lane) const;
    std::size_t waiting() const;
    // Threads all lanes hold now.
    std::size_t running() const;

private:
    struct Lanes;
    std::shared_ptr<Lanes> lanes_;
};

}  // namespace lurvik
