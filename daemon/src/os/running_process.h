#pragma once
// A program spoken with while it runs, over its standard input and output (a filter driver's
// long-running process), rather than run to its end. Every write and read is bounded by a
// deadline and by whether its work is still wanted; a program that has ended, closed a stream or
// broken off is an error value. What it writes on its standard error is read and dropped.
// Dropped, it is ended as finish() ends it, with no grace.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

class RunningProcess {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~RunningProcess() = default;

    // Writes all of `bytes` to the program's input.
    virtual VoidResult write(std::string_view bytes, Clock::time_point deadline) = 0;

    // At least one and at most `max` bytes of what the program wrote; an error once its output
    // has ended (it ended), at `deadline` or once no longer wanted.
    virtual Result<std::string> read_some(std::size_t max, Clock::time_point deadline) = 0;

    // Closes the program's input and waits until `deadline` for it to end; then kills its whole
    // process group. What it left running that still holds its output keeps a place to write.
    virtual void finish(Clock::time_point deadline) = 0;
};

}  // namespace lurvik
