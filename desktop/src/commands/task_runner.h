#pragma once
// Runs the asynchronous commands, one thread each; the threads are joined when the
// runner goes (the running application leaves through _exit instead, so a daemon start
// still waiting never holds up quitting).

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace lurvik::desktop {

class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner() { join_all(); }

    void spawn(std::function<void()> task);
    void join_all();

private:
    struct Slot {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Slot> slots_;
};

}  // namespace lurvik::desktop
