#pragma once
// The wall clock, behind an interface so tests can fix the time stamps the daemon records.

#include <chrono>
#include <cstdint>

namespace lurvik {

class WallClock {
public:
    virtual ~WallClock() = default;
    // Milliseconds since the Unix epoch; 0 when the clock reads earlier.
    virtual std::int64_t now_ms() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    std::int64_t now_ms() const override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        if (since.count() < 0) return 0;
        return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }
};

}  // namespace lurvik
