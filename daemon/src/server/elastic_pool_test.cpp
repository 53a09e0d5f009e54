/*
 * Drives the pool with work held at a Gate, so that the number of busy threads is known when a
 * count is checked. The tests cover growth to the ceiling and reuse, the retirement of idle
 * threads, and the end of a pool whose work is stuck. Counts that change on the pool's threads are
 * awaited, as a thread turns idle only some time after its work returns.
 */
#include "server/elastic_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

// Work that stays busy until the test lets it go.
struct Gate {
    std::promise<void> opened;
    // Shared, because several pieces of work wait on it at once.
    std::shared_future<void> open = opened.get_future().share();
    std::atomic<int> entered{0};
    std::atomic<int> left{0};

    std::function<void()> work() {
        return [this] {
            ++entered;
            open.wait();
            ++left;
        };
    }
};

TEST(ElasticPool, AddsAThreadForEachBusyOneUpToItsCeilingThenReusesIdleOnes) {
    ElasticPool pool({.max_threads = 3, .idle_retire = 60s});
    Gate gate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.try_run(gate.work()));
    EXPECT_TRUE(wait_for([&] { return gate.entered == 3; })) << "the work did not run side by side";
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.idle_threads(), 0u);
    EXPECT_FALSE(pool.try_run([] {})) << "beyond the ceiling work is refused, not queued";

    gate.opened.set_value();
    EXPECT_TRUE(wait_for([&] { return pool.idle_threads() == 3; }));
    std::atomic<int> ran{0};
    // Accepted even if no thread has woken yet: the 3 idle ones exceed the 0, 1 and then 2 items
    // already handed over.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.try_run([&] { ++ran; }));
    EXPECT_TRUE(wait_for([&] { return ran == 3 && pool.idle_threads() == 3; }));
    EXPECT_EQ(pool.threads(), 3u);
}

TEST(ElasticPool, ThreadsLeftIdleEndAndNewWorkStartsOneAgain) {
    ElasticPool pool({.max_threads = 4, .idle_retire = 50ms});
    Gate gate;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.try_run(gate.work()));
    EXPECT_TRUE(wait_for([&] { return gate.entered == 2; }));
    gate.opened.set_value();
    EXPECT_TRUE(wait_for([&] { return pool.threads() == 0; }));

    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.try_run([&] { ran = true; }));
    EXPECT_TRUE(wait_for([&] { return ran.load(); }));
}

TEST(ElasticPool, EndingThePoolDoesNotWaitForWorkThatIsStuck) {
    Gate gate;
    auto pool = std::make_unique<ElasticPool>(ElasticPool::Limits{.max_threads = 2, .idle_retire = 60s});
    ASSERT_TRUE(pool->try_run(gate.work()));
    ASSERT_TRUE(wait_for([&] { return gate.entered == 1; }));
    // Ended on another thread, so that a destructor that blocked would fail the test after 10
    // seconds instead of hanging it.
    auto ended = std::async(std::launch::async, [&] { pool.reset(); });
    const bool ended_at_once = ended.wait_for(10s) == std::future_status::ready;
    // Must come before the result is checked and the test returns: the future's destructor waits
    // for its thread, which a blocked pool would otherwise hold for good.
    gate.opened.set_value();
    EXPECT_TRUE(ended_at_once);
    EXPECT_TRUE(wait_for([&] { return gate.left == 1; })) << "the abandoned work still ends once it can";
}

}  // namespace
}  // namespace lurvik
