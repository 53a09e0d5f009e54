/*
 * Drives the dispatch over a real elastic pool and checks how lanes share its threads: the limit
 * per lane, order within a lane, refusal by a full pool, dropping, and the threads kept for
 * others. The tests follow one pattern: work blocks on a shared future, the counters are read
 * while threads are held, then the promise is set and the lanes drain. What happens on pool
 * threads is polled with wait_for, while what submit settles itself is checked at once. Work
 * captures the test's locals by reference, so it has to be released and awaited before they go.
 */
#include "server/workspace_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

TEST(WorkspaceDispatch, AWorkspaceHoldsAtMostItsLimitOfThreadsWhileOthersGoOn) {
    // Both totals are 16 and the stuck lane holds 2 threads, far below half of that, so per_lane
    // is the limit that stops its third work.
    ElasticPool pool({.max_threads = 16, .idle_retire = 60s});
    WorkspaceDispatch dispatch(pool, {.per_lane = 2, .lane_threads = 16, .wait = 60s});
    std::promise<void> release;
    // One promise lets all six works go: those already waiting wake up, and those that start later
    // pass straight through.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> stuck_entered{0};
    std::atomic<int> stuck_left{0};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(dispatch.submit("stuck", [&] {
            ++stuck_entered;
            released.wait();
            ++stuck_left;
        }));
    EXPECT_TRUE(wait_for([&] { return stuck_entered == 2; }));
    EXPECT_EQ(dispatch.running("stuck"), 2u);
    EXPECT_EQ(dispatch.waiting("stuck"), 4u);

    std::atomic<int> others{0};
    ASSERT_TRUE(dispatch.submit("other", [&] { ++others; }));
    ASSERT_TRUE(dispatch.submit("", [&] { ++others; }));
    EXPECT_TRUE(wait_for([&] { return others == 2; }));
    EXPECT_EQ(stuck_entered, 2) << "the waiting work of the stuck workspace started";
    // Two stuck works plus one thread each for the two others make at most 4; a thread for each of
    // the four waiting works would exceed that.
    EXPECT_LE(pool.threads(), 4u) << "waiting work holds no thread";

    release.set_value();
    EXPECT_TRUE(wait_for([&] { return stuck_left == 6; }));
    // stuck_left rises inside the work, before the dispatch can count its thread as given back, so
    // the lane's counter needs a wait of its own.
    EXPECT_TRUE(wait_for([&] { return dispatch.running("stuck") == 0; }));
    EXPECT_EQ(dispatch.waiting("stuck"), 0u);
    EXPECT_EQ(dispatch.running("other"), 0u);
}

TEST(WorkspaceDispatch, AWorkspacesWaitingWorkRunsInTheOrderItCame) {
    ElasticPool pool({.max_threads = 4, .idle_retire = 60s});
    // With one thread for the lane no two works overlap, so the order of the push_backs is the
    // order in which they started.
    WorkspaceDispatch dispatch(pool, {.per_lane = 1, .lane_threads = 4, .wait = 60s});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(dispatch.submit("w", [&, i] {
            // The first work holds the lane until the other four are queued; without this, early
            // work could finish before the next submit and nothing would be tested about the
            // queue.
            if (i == 0) released.wait();
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    EXPECT_EQ(dispatch.waiting("w"), 4u);
    release.set_value();
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lock(mutex);
        return order.size() == 5;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkspaceDispatch, WorkThePoolCannotTakeIsRefusedAndLeavesNoTrace) {
    ElasticPool pool({.max_threads = 1, .idle_retire = 60s});
    // per_lane is 2 although the pool has a single thread, so the refusals below come from the
    // pool and not from the lane's limit.
    WorkspaceDispatch dispatch(pool, {.per_lane = 2, .lane_threads = 16, .wait = 60s});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> left{false};
    ASSERT_TRUE(dispatch.submit("a", [&] {
        released.wait();
        left = true;
    }));
    // The pool's one thread must be busy before the refusals are tried.
    ASSERT_TRUE(wait_for([&] { return pool.idle_threads() == 0 && pool.threads() == 1; }));
    EXPECT_FALSE(dispatch.submit("b", [] {}));
    EXPECT_FALSE(dispatch.submit("a", [] {})) << "below its limit, the workspace's work needs a thread";
    EXPECT_FALSE(dispatch.submit("", [] {}));
    // A refused submit must undo its own counting: a slot left marked as held would shrink the
    // lane for good, and here running would read 2.
    EXPECT_EQ(dispatch.running("a"), 1u);
    EXPECT_EQ(dispatch.waiting("a"), 0u);
    EXPECT_EQ(dispatch.running("b"), 0u);
    release.set_value();
    EXPECT_TRUE(wait_for([&] { return left && dispatch.running("a") == 0; }));
}

// Work that stays busy until the test lets it go.
struct Blocker {
    // Must stay declared before `released`, whose initializer takes the future from it; members
    // are initialized in declaration order.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    // The returned function keeps a pointer to this Blocker, so the Blocker must outlive the work.
    // Several works may share one, and `entered` counts them all.
    std::function<void()> work() {
        return [this] {
            ++entered;
            released.wait();
        };
    }
};

TEST(WorkspaceDispatch, QueuedWorkWhoseClientHasGoneOrThatWaitedPastTheBoundIsDroppedAndNeverRuns) {
    using Dropped = WorkspaceDispatch::Dropped;
    // Each case leaves one possible reason: a 60 s bound cannot pass during the test, and with the
    // 100 ms bound the client stays.
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        bool client_leaves;
        Dropped expected;
    };
    const Case cases[] = {
        {"the client leaves while it waits", 60s, true, Dropped::ClientGone},
        {"it waits past the bound", 100ms, false, Dropped::WaitedTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElasticPool pool({.max_threads = 8, .idle_retire = 60s});
        WorkspaceDispatch dispatch(pool, {.per_lane = 1, .lane_threads = 8, .wait = c.wait});
        Blocker stuck;
        ASSERT_TRUE(dispatch.submit("repo", stuck.work()));
        // The lane's single thread must be taken first, so that the next work has to queue.
        ASSERT_TRUE(wait_for([&] { return stuck.entered == 1; }));

        std::atomic<bool> client_there{true};
        std::atomic<bool> changed{false};
        std::mutex mutex;
        std::vector<Dropped> drops;
        ASSERT_TRUE(dispatch.submit("repo", {.run = [&] { changed = true; },
                                             .wanted = [&] { return client_there.load(); },
                                             .dropped =
                                                 [&](Dropped why) {
                                                     // The call may come from a pool thread or the
                                                     // dispatch's timing thread, while the test thread
                                                     // reads the list.
                                                     std::lock_guard lock(mutex);
                                                     drops.push_back(why);
                                                 }}));
        EXPECT_EQ(dispatch.waiting("repo"), 1u);
        const auto dropped_once = [&] {
            std::lock_guard lock(mutex);
            return drops.size() == 1;
        };
        if (c.client_leaves) {
            // Nothing is awaited here: `wanted` is asked when the work's turn comes, so this drop
            // follows the release of the lane.
            client_there = false;
        } else {
            // Answered at the bound, while the lane is still held.
            EXPECT_TRUE(wait_for(dropped_once));
            EXPECT_EQ(dispatch.waiting("repo"), 0u);
        }
        stuck.release.set_value();
        EXPECT_TRUE(wait_for(dropped_once));
        // Work that came later runs after the dropped work's turn.
        std::atomic<bool> later{false};
        ASSERT_TRUE(dispatch.submit("repo", [&] { later = true; }));
        // The lane runs in order, so once the later work has run, the dropped work's turn is past
        // and `changed` can be judged.
        EXPECT_TRUE(wait_for([&] { return later.load() && dispatch.running("repo") == 0; }));
        EXPECT_FALSE(changed) << "the change ran with nobody waiting for it";
        std::lock_guard lock(mutex);
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0], c.expected);
    }
}

// Stuck lanes leave threads to a lane that holds none and to work of no lane.
TEST(WorkspaceDispatch, StuckLanesLeaveThreadsToOtherLanesAndToWorkOfNoLane) {
    ElasticPool pool({.max_threads = 16, .idle_retire = 60s});
    // Twelve of 16 threads may go to lanes, which leaves 4. By the rule in Limits, lane 0 gets 4
    // threads and lane 1 gets 2; half of 12 is then held, so the other three lanes get one each, 9
    // in all.
    WorkspaceDispatch dispatch(pool, {.per_lane = 4, .lane_threads = 12, .wait = 60s});
    Blocker stuck;
    const int stuck_lanes = 5;
    for (int lane = 0; lane < stuck_lanes; ++lane)
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(dispatch.submit("stuck" + std::to_string(lane), stuck.work()));
    EXPECT_TRUE(wait_for([&] { return stuck.entered >= stuck_lanes; }));
    for (int lane = 0; lane < stuck_lanes; ++lane)
        EXPECT_GE(dispatch.running("stuck" + std::to_string(lane)), 1u) << "a lane got no thread";
    EXPECT_LE(pool.threads(), 12u) << "the lanes took the threads of work of no lane";

    std::atomic<int> others{0};
    ASSERT_TRUE(dispatch.submit("other", [&] { ++others; }));
    ASSERT_TRUE(dispatch.submit("", [&] { ++others; }));
    EXPECT_TRUE(wait_for([&] { return others == 2; }));

    stuck.release.set_value();
    // Five lanes with four works each make 20, so the queued ones must have started too.
    EXPECT_TRUE(wait_for([&] { return stuck.entered == 4 * stuck_lanes; })) << "waiting work of stuck lanes never ran";
    // Every stuck work has returned before the blocker it waits on goes.
    EXPECT_TRUE(wait_for([&] {
        for (int lane = 0; lane < stuck_lanes; ++lane)
            if (dispatch.running("stuck" + std::to_string(lane)) != 0) return false;
        return dispatch.waiting() == 0;
    }));
}

}  // namespace
}  // namespace lurvik
