/*
 * Gives each task its own thread and a shared flag set once the task returns; spawn reaps finished
 * threads and join_all waits for the rest.
 */
#include "commands/task_runner.h"

namespace lurvik::desktop {

void TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // Finished threads are joined here so the list stays short.
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    slots_.push_back({std::thread([task = std::move(task), done] {
                          task();
                          done->store(true);
                      }),
                      done});
}

void TaskRunner::join_all() {
    std::list<Slot> slots;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that joining happens without the lock; a task calling spawn meanwhile
        // would otherwise block forever.
        slots.swap(slots_);
    }
    for (auto& slot : slots) slot.thread.join();
}

}  // namespace lurvik::desktop
