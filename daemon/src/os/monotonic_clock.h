#pragma once
// A monotonic time source that tests can replace to control elapsed time.

#include <chrono>

namespace lurvik {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~MonotonicClock() = default;
    virtual time_point now() const = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace lurvik
