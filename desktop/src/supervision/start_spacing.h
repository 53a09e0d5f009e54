#pragma once
// How soon the supervision may start a daemon again. A daemon that keeps ending soon after
// its start would otherwise be started again at every check, and a crash loop would become
// a start loop. The starts that each follow the one before within `settled_after` form a
// run: the second start of a run comes at once, the third waits `first_wait` after the
// second, and each further wait doubles, up to `longest_wait`.

#include <chrono>
#include <optional>

namespace lurvik::desktop {

struct StartSpacingRule {
    std::chrono::milliseconds first_wait{1000};
    std::chrono::milliseconds longest_wait{30000};
    std::chrono::milliseconds settled_after{60000};
};

class StartSpacing {
public:
    using Clock = std::chrono::steady_clock;

    explicit StartSpacing(StartSpacingRule rule = {}) : rule_(rule) {}

    // None when a start may happen at `now`, else how long until one may.
    std::optional<std::chrono::milliseconds> wait_at(Clock::time_point now) const;
    void started(Clock::time_point now);

private:
    StartSpacingRule rule_;
    std::optional<Clock::time_point> last_;
    // The starts of the current run, each within `settled_after` of the one before.
    int run_ = 0;
};

}  // namespace lurvik::desktop
