// Work handed back to the contexts from a handler thread: run while they exist, kept untouched
// once they are gone (a stuck handler may return after the server has been torn down).
#include "server/context_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace lurvik {
namespace {

// Counts its runs and the destructions of the copies that were moved from nothing.
struct Tracked {
    std::shared_ptr<std::atomic<int>> runs;
    std::shared_ptr<std::atomic<int>> destroyed;
    bool moved_from = false;
    Tracked(std::shared_ptr<std::atomic<int>> r, std::shared_ptr<std::atomic<int>> d)
        : runs(std::move(r)), destroyed(std::move(d)) {}
    Tracked(Tracked&& other) noexcept : runs(other.runs), destroyed(other.destroyed) { other.moved_from = true; }
    Tracked(const Tracked&) = delete;
    ~Tracked() {
        if (!moved_from) ++*destroyed;
    }
    void operator()() { ++*runs; }
};

TEST(ContextGate, WorkRunsOnTheContextWhileItIsOpen) {
    boost::asio::io_context context;
    auto guard = boost::asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    ContextGate gate;
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::promise<std::thread::id> ran_on;
    std::thread handler([&] {
        gate.post(context, Tracked(runs, destroyed));
        gate.post(context, [&] { ran_on.set_value(std::this_thread::get_id()); });
    });
    handler.join();
    auto where = ran_on.get_future();
    ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(where.get(), runner.get_id());
    EXPECT_EQ(runs->load(), 1);
    EXPECT_EQ(destroyed->load(), 1);
    guard.reset();
    runner.join();
}

TEST(ContextGate, WorkAfterTheCloseIsNeitherRunNorDestroyed) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    ContextGate gate;
    {
        boost::asio::io_context context;
        gate.close();
        std::thread handler([&] { gate.post(context, Tracked(runs, destroyed)); });
        handler.join();
        context.run();
    }
    EXPECT_EQ(runs->load(), 0);
    EXPECT_EQ(destroyed->load(), 0);
}

}  // namespace
}  // namespace lurvik
