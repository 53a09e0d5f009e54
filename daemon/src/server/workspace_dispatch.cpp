#include "server/workspace_dispatch.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace lurvik {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Shared with the pool's threads and the timing thread, which may outlive the dispatch while
// their work goes on.
struct WorkspaceDispatch::Lanes {
    struct Queued {
        Clock::time_point due;  // dropped when it has not started by then
        Work work;
    };
    struct Lane {
        std::size_t running = 0;
        std::deque<Queued> waiting;  // in the order it came, so also by `due`
    };

    Limits limits;
    ElasticPool::Starter start;
    mutable std::mutex mutex;
    std::condition_variable queued;  // wakes the timing thread
    std::map<std::string, Lane, std::less<>> lanes;
    std::size_t lane_threads = 0;  // held by all lanes together
    bool stopping = false;

    // Under the mutex: whether `lane` may have one more thread now.
    bool may_start(const Lane& lane) const {
        if (lane.running >= limits.per_lane || lane_threads >= limits.lane_threads) return false;
        // A lane that holds a thread may be stuck there: past half the lanes' threads it gets no
        // more, and what stays is for the lanes that hold none.
        return lane.running == 0 || lane_threads < limits.lane_threads / 2;
    }

    // Under the mutex: a thread that runs `first` (when given), then the lane's waiting work.
    // False when the pool has none.
    static bool start_thread(const std::shared_ptr<Lanes>& self, const std::string& key, Lane& lane,
                             std::optional<Work> first = std::nullopt) {
        if (!self->start([self, key, first = std::move(first)]() mutable { drain(self, key, std::move(first)); }))
            return false;
        ++lane.running;
        ++self->lane_threads;
        return true;
    }

    // Under the mutex: threads for waiting work that may start now, as long as the pool has some.
    static void pump(const std::shared_ptr<Lanes>& self) {
        if (self->stopping) return;
        for (auto& [key, lane] : self->lanes) {
            for (std::size_t started = 0; started < lane.waiting.size() && self->may_start(lane); ++started)
                if (!start_thread(self, key, lane)) return;
        }
    }

    static void run_or_drop(Work& work, Clock::time_point due) {
        if (Clock::now() > due) work.dropped(Dropped::WaitedTooLong);
        else if (!work.wanted()) work.dropped(Dropped::ClientGone);
        else work.run();
    }

    // Runs `first`, then the lane's waiting work on this thread until none waits.
    static void drain(const std::shared_ptr<Lanes>& self, const std::string& key, std::optional<Work> first) {
        if (first) {
            run_or_drop(*first, Clock::time_point::max());
            first.reset();
        }
        std::unique_lock lock(self->mutex);
        for (;;) {
            auto it = self->lanes.find(key);
            Lane& lane = it->second;
            if (lane.waiting.empty()) {
                --lane.running;
                --self->lane_threads;
                if (lane.running == 0) self->lanes.erase(it);
                pump(self);
                return;
            }
            {
                Queued next = std::move(lane.waiting.front());
                lane.waiting.pop_front();
                lock.unlock();
                run_or_drop(next.work, next.due);
            }
            lock.lock();
        }
    }

    // The timing thread: drops work that is still waiting when its bound has passed.
    static void expire(const std::shared_ptr<Lanes>& self) {
        std::unique_lock lock(self->mutex);
        while (!self->stopping) {
            std::optional<Clock::time_point> first;
            for (const auto& [key, lane] : self->lanes)
                if (!lane.waiting.empty() && (!first || lane.waiting.front().due < *first))
                    first = lane.waiting.front().due;
            if (!first) {
                self->queued.wait(lock);
                continue;
            }
            if (self->queued.wait_until(lock, *first) == std::cv_status::no_timeout) continue;
            std::vector<Work> late;
            const auto now = Clock::now();
            for (auto it = self->lanes.begin(); it != self->lanes.end();) {
                auto& waiting = it->second.waiting;
                while (!waiting.empty() && waiting.front().due <= now) {
                    late.push_back(std::move(waiting.front().work));
                    waiting.pop_front();
                }
                if (it->second.running == 0 && waiting.empty()) it = self->lanes.erase(it);
                else ++it;
            }
            lock.unlock();
            for (auto& work : late) work.dropped(Dropped::WaitedTooLong);
            late.clear();
            lock.lock();
        }
    }
};

WorkspaceDispatch::WorkspaceDispatch(ElasticPool& pool, Limits limits) : lanes_(std::make_shared<Lanes>()) {
    lanes_->limits = limits;
    if (lanes_->limits.per_lane == 0) lanes_->limits.per_lane = 1;
    if (lanes_->limits.lane_threads == 0) lanes_->limits.lane_threads = 1;
    lanes_->start = pool.starter();
    std::thread([lanes = lanes_] { Lanes::expire(lanes); }).detach();
}

WorkspaceDispatch::~WorkspaceDispatch() {
    {
        std::lock_guard lock(lanes_->mutex);
        lanes_->stopping = true;
    }
    lanes_->queued.notify_all();
}

bool WorkspaceDispatch::submit(const std::string& key, Work work) {
    if (key.empty()) return lanes_->start(std::move(work.run));
    // Held while the pool takes the thread, so that no work queues behind a start that fails.
    std::lock_guard lock(lanes_->mutex);
    auto& lane = lanes_->lanes[key];
    const bool may_start = lanes_->may_start(lane);
    if (may_start && lane.waiting.empty()) {
        if (Lanes::start_thread(lanes_, key, lane, std::move(work))) return true;
    } else {
        // Behind the lane's earlier work.
        lane.waiting.push_back({Clock::now() + lanes_->limits.wait, std::move(work)});
        if (!may_start) {
            lanes_->queued.notify_one();
            return true;
        }
        if (Lanes::start_thread(lanes_, key, lane)) return true;
        lane.waiting.pop_back();
    }
    if (lane.running == 0 && lane.waiting.empty()) lanes_->lanes.erase(key);
    return false;
}

std::size_t WorkspaceDispatch::running(const std::string& key) const {
    std::lock_guard lock(lanes_->mutex);
    auto it = lanes_->lanes.find(key);
    return it == lanes_->lanes.end() ? 0 : it->second.running;
}

std::size_t WorkspaceDispatch::waiting(const std::string& key) const {
    std::lock_guard lock(lanes_->mutex);
    auto it = lanes_->lanes.find(key);
    return it == lanes_->lanes.end() ? 0 : it->second.waiting.size();
}

std::size_t WorkspaceDispatch::running() const {
    std::lock_guard lock(lanes_->mutex);
    return lanes_->lane_threads;
}

std::size_t WorkspaceDispatch::waiting() const {
    std::lock_guard lock(lanes_->mutex);
    std::size_t all = 0;
    for (const auto& [key, lane] : lanes_->lanes) all += lane.waiting.size();
    return all;
}

}  // namespace lurvik
