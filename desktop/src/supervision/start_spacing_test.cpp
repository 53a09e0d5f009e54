/*
 * Feeds made-up clock times to StartSpacing and compares the wait it gives under the default rule:
 * 1 s at first, 30 s at most, 60 s to settle. Nothing sleeps, since the time is an argument of
 * both calls.
 */
#include "supervision/start_spacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace lurvik::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = StartSpacing::Clock;

// Starts at the given times after an origin, then the wait asked for at `asked`.
TEST(StartSpacing, TheFirstRestartComesAtOnceEachFurtherOneWaitsTwiceAsLongUntilAQuietSpell) {
    // In the long run, eight starts lie less than 60 s apart, so the wait doubles from 1 s to 32 s
    // and is cut to 30 s; 1 s after the last start, 29 s remain. The quiet spell is asked at
    // exactly 60 s after the start at 7 s, which already counts as settled.
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> starts;
        std::chrono::milliseconds asked;
        std::optional<std::chrono::milliseconds> wait;
    } cases[] = {
        {"never started", {}, 0ms, std::nullopt},
        {"just after the first start", {0ms}, 200ms, std::nullopt},
        {"after the second start of a run", {0ms, 5000ms}, 5400ms, 600ms},
        {"the first wait passed", {0ms, 5000ms}, 6000ms, std::nullopt},
        {"after the third start of a run", {0ms, 1000ms, 3000ms}, 3000ms, 2000ms},
        {"a long run reaches the longest wait", {0ms, 1s, 3s, 7s, 15s, 31s, 61s, 91s}, 92s, 29s},
        {"a quiet spell ends the run", {0ms, 1s, 3s, 7s}, 67s, std::nullopt},
        {"a start after a quiet spell begins a new run", {0ms, 1s, 3s, 7s, 70s, 71s}, 71500ms, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point origin{};
        StartSpacing spacing;
        for (auto at : c.starts) spacing.started(origin + at);
        EXPECT_EQ(spacing.wait_at(origin + c.asked), c.wait);
    }
}

}  // namespace
}  // namespace lurvik::desktop
