#pragma once
// How long a stop may take. A request stuck in a system call (git opening a named pipe it was
// not kept from) never finishes, and the orderly stop waits for every request: once the limit
// has passed, the deadline abandons that work, runs what must still be done (closing the
// stores) and ends the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lurvik {

class StopDeadline {
public:
    // `abandon` runs on the deadline's own thread when the orderly stop has not finished `limit`
    // after start(); the process then ends with status 0.
    StopDeadline(std::chrono::milliseconds limit, std::function<void()> abandon);
    // The orderly stop has finished: nothing is abandoned.
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    // The stop begins; callable from any thread, later calls do nothing.
    void start();

private:
    std::chrono::milliseconds limit_;
    std::function<void()> abandon_;
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace lurvik
