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
    ElasticPool pool({.max_threads = 16, .idle_retire = 60s});
    WorkspaceDispatch dispatch(pool, 2);
    std::promise<void> release;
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
    EXPECT_LE(pool.threads(), 4u) << "waiting work holds no thread";

    release.set_value();
    EXPECT_TRUE(wait_for([&] { return stuck_left == 6; }));
    EXPECT_TRUE(wait_for([&] { return dispatch.running("stuck") == 0; }));
    EXPECT_EQ(dispatch.waiting("stuck"), 0u);
    EXPECT_EQ(dispatch.running("other"), 0u);
}

TEST(WorkspaceDispatch, AWorkspacesWaitingWorkRunsInTheOrderItCame) {
    ElasticPool pool({.max_threads = 4, .idle_retire = 60s});
    WorkspaceDispatch dispatch(pool, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(dispatch.submit("w", [&, i] {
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
    WorkspaceDispatch dispatch(pool, 2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> left{false};
    ASSERT_TRUE(dispatch.submit("a", [&] {
        released.wait();
        left = true;
    }));
    ASSERT_TRUE(wait_for([&] { return pool.idle_threads() == 0 && pool.threads() == 1; }));
    EXPECT_FALSE(dispatch.submit("b", [] {}));
    EXPECT_FALSE(dispatch.submit("a", [] {})) << "below its limit, the workspace's work needs a thread";
    EXPECT_FALSE(dispatch.submit("", [] {}));
    EXPECT_EQ(dispatch.running("a"), 1u);
    EXPECT_EQ(dispatch.waiting("a"), 0u);
    EXPECT_EQ(dispatch.running("b"), 0u);
    release.set_value();
    EXPECT_TRUE(wait_for([&] { return left && dispatch.running("a") == 0; }));
}

}  // namespace
}  // namespace lurvik
