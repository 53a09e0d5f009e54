#pragma once
// Handlers on the elastic pool, each workspace's at most a few at a time: the rest wait in
// that workspace's own queue, holding no thread. Requests stuck on one workspace's files hold
// that workspace's threads only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/elastic_pool.h"

namespace lurvik {

class WorkspaceDispatch {
public:
    WorkspaceDispatch(ElasticPool& pool, std::size_t per_workspace);
    WorkspaceDispatch(const WorkspaceDispatch&) = delete;
    WorkspaceDispatch& operator=(const WorkspaceDispatch&) = delete;

    // Runs `work` (which must not throw) on the pool: at once when its workspace has fewer
    // than its limit running (work of no workspace, "", always does), else after that
    // workspace's earlier work, in order. False when the pool could not take it: the work is
    // dropped.
    bool submit(const std::string& workspace, std::function<void()> work);

    // What runs and what waits for `workspace` now.
    std::size_t running(const std::string& workspace) const;
    std::size_t waiting(const std::string& workspace) const;

private:
    struct Lanes;
    ElasticPool& pool_;
    std::shared_ptr<Lanes> lanes_;
};

}  // namespace lurvik
