#include "state/deadline_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/still_wanted.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;

// Work that goes on until nobody wants it (or for a minute): how far each kind of work gets once
// its one caller's wait has run out.
TEST(DeadlineWork, WorkThatStopsWhenUnwaitedEndsOnceItsCallersLeftAndTheKeyIsFreeAgain) {
    struct Case {
        const char* name;
        DeadlineWork<int>::Unwaited unwaited;
        bool ends;
    };
    const Case cases[] = {
        {"stops", DeadlineWork<int>::Unwaited::Stops, true},
        {"goes on", DeadlineWork<int>::Unwaited::GoesOn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeadlineWork<int> work(c.unwaited);
        std::atomic<bool> ended{false};
        std::atomic<bool> release{false};
        const auto long_work = [&] {
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (still_wanted() && !release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            ended = true;
            return 1;
        };
        EXPECT_FALSE(work.run("folder", long_work, std::chrono::steady_clock::now() + 50ms));
        EXPECT_EQ(testing::wait_for([&] { return ended.load(); }, 1s), c.ends);
        // Once it ended, a caller starts the key's work anew and gets its answer.
        release = true;
        EXPECT_TRUE(testing::wait_for([&] { return ended.load(); }));
        EXPECT_TRUE(testing::wait_for([&] { return !work.overdue("folder"); }));
        EXPECT_EQ(work.run(
                      "folder", [] { return 2; }, std::chrono::steady_clock::now() + 10s),
                  2);
    }
}

}  // namespace
}  // namespace lurvik
