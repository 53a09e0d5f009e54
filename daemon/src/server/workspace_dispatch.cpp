#include "server/workspace_dispatch.h"

#include <deque>
#include <map>
#include <mutex>

namespace lurvik {

// Shared with the pool's threads, which may outlive the dispatch while their work goes on.
struct WorkspaceDispatch::Lanes {
    struct Lane {
        std::size_t running = 0;
        std::deque<std::function<void()>> waiting;
    };
    std::size_t per_workspace;
    mutable std::mutex mutex;
    std::map<std::string, Lane, std::less<>> lanes;

    // Runs `work`, then the workspace's waiting work on the same thread until none waits.
    static void drain(const std::shared_ptr<Lanes>& self, const std::string& workspace, std::function<void()> work) {
        for (;;) {
            work();
            work = nullptr;
            std::lock_guard lock(self->mutex);
            auto it = self->lanes.find(workspace);
            if (it->second.waiting.empty()) {
                if (--it->second.running == 0) self->lanes.erase(it);
                return;
            }
            work = std::move(it->second.waiting.front());
            it->second.waiting.pop_front();
        }
    }
};

WorkspaceDispatch::WorkspaceDispatch(ElasticPool& pool, std::size_t per_workspace)
    : pool_(pool), lanes_(std::make_shared<Lanes>()) {
    lanes_->per_workspace = per_workspace == 0 ? 1 : per_workspace;
}

bool WorkspaceDispatch::submit(const std::string& workspace, std::function<void()> work) {
    if (workspace.empty()) return pool_.try_run(std::move(work));
    // Held while the pool takes the work, so that no work queues behind a start that fails.
    std::lock_guard lock(lanes_->mutex);
    auto& lane = lanes_->lanes[workspace];
    if (lane.running >= lanes_->per_workspace) {
        lane.waiting.push_back(std::move(work));
        return true;
    }
    const bool taken = pool_.try_run([lanes = lanes_, workspace, work = std::move(work)]() mutable {
        Lanes::drain(lanes, workspace, std::move(work));
    });
    if (taken) ++lane.running;
    else if (lane.running == 0) lanes_->lanes.erase(workspace);
    return taken;
}

std::size_t WorkspaceDispatch::running(const std::string& workspace) const {
    std::lock_guard lock(lanes_->mutex);
    auto it = lanes_->lanes.find(workspace);
    return it == lanes_->lanes.end() ? 0 : it->second.running;
}

std::size_t WorkspaceDispatch::waiting(const std::string& workspace) const {
    std::lock_guard lock(lanes_->mutex);
    auto it = lanes_->lanes.find(workspace);
    return it == lanes_->lanes.end() ? 0 : it->second.waiting.size();
}

}  // namespace lurvik
