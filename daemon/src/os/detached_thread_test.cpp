/*
 * Checks that a detached thread runs its body under the shortened name and that an exception from
 * the body leaves the process running. Such threads cannot be joined, so each test waits up to 30
 * seconds for a promise the body fulfils.
 */
#include "os/detached_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace lurvik {
namespace {

using namespace std::chrono_literals;

TEST(DetachedThread, RunsTheBodyUnderItsCutName) {
    // Shared with the body, so the promise outlives a test that gave up waiting; a std::function
    // also needs a copyable capture, which a promise itself is not.
    auto seen = std::make_shared<std::promise<std::string>>();
    auto name = seen->get_future();
    ASSERT_EQ(start_detached_thread("a-rather-long-thread-name",
                                    [seen] {
                                        char buf[32] = {};
                                        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
                                        seen->set_value(buf);
                                    }),
              std::nullopt);
    ASSERT_EQ(name.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(name.get(), "a-rather-long-t");
}

TEST(DetachedThread, AnExceptionEndsOnlyTheThread) {
    auto started = std::make_shared<std::promise<void>>();
    auto ran = started->get_future();
    ASSERT_EQ(start_detached_thread("throws",
                                    [started] {
                                        // Signalled before the throw, as nothing after it runs.
                                        // Were the exception to leave the thread's entry function,
                                        // std::terminate would end the whole test program.
                                        started->set_value();
                                        throw std::runtime_error("gone");
                                    }),
              std::nullopt);
    ASSERT_EQ(ran.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace lurvik
