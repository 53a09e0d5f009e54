#include "supervision/start_spacing.h"

#include <algorithm>

namespace lurvik::desktop {

namespace {

bool settled(const std::optional<StartSpacing::Clock::time_point>& last, StartSpacing::Clock::time_point now,
             std::chrono::milliseconds settled_after) {
    return !last || now - *last >= settled_after;
}

}  // namespace

std::optional<std::chrono::milliseconds> StartSpacing::wait_at(Clock::time_point now) const {
    // A daemon that ended once is started again at once.
    if (run_ < 2 || settled(last_, now, rule_.settled_after)) return std::nullopt;
    // The wait doubles with each further start of the run; a few doublings reach the longest.
    auto wait = rule_.first_wait;
    for (int i = 2; i < run_ && wait < rule_.longest_wait; ++i) wait *= 2;
    wait = std::min(wait, rule_.longest_wait);
    auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_);
    if (passed >= wait) return std::nullopt;
    return wait - passed;
}

void StartSpacing::started(Clock::time_point now) {
    run_ = settled(last_, now, rule_.settled_after) ? 1 : run_ + 1;
    last_ = now;
}

}  // namespace lurvik::desktop
