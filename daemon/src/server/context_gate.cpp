#include "server/context_gate.h"

#include <vector>

namespace lurvik {

void ContextGate::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

void ContextGate::keep_forever(std::shared_ptr<void> work) {
    // Never destroyed, so that what it keeps stays reachable and untouched until the process ends.
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(work));
}

}  // namespace lurvik
