#include "os/freed_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace lurvik {
namespace {

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A worker thread's pool keeps what it freed between allocations still in use: the pages come
// back only when asked for, whatever size the request's answer had.
TEST(FreedMemory, ReturnsFreePagesHeldBetweenLiveAllocations) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    constexpr std::size_t kChunk = 4096, kChunks = 24 * 1024;  // 96 MiB
    std::vector<std::unique_ptr<char[]>> kept;
    std::thread worker([&] {
        std::vector<std::unique_ptr<char[]>> chunks;
        for (std::size_t i = 0; i < kChunks; ++i) {
            chunks.emplace_back(new char[kChunk]);
            std::fill_n(chunks.back().get(), kChunk, 'x');
        }
        for (std::size_t i = 0; i < kChunks; i += 64) kept.push_back(std::move(chunks[i]));
    });
    worker.join();
    ASSERT_GT(allocator_free_bytes(), 64ull << 20);
    const long before = resident_bytes();
    return_freed_memory();
    EXPECT_LT(resident_bytes(), before - (48l << 20));
}

// A call soon after another says it held back, so the caller can ask again once the spacing has
// passed; that later call returns what was freed in between.
TEST(FreedMemory, HeldBackCallIsReportedAndALaterOneReturnsThePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    constexpr std::size_t kChunk = 4096, kChunks = 24 * 1024;  // 96 MiB
    std::vector<std::unique_ptr<char[]>> chunks;
    std::thread worker([&] {
        for (std::size_t i = 0; i < kChunks; ++i) {
            chunks.emplace_back(new char[kChunk]);
            std::fill_n(chunks.back().get(), kChunk, 'x');
        }
    });
    worker.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto until_returned = [&] {
        while (!return_freed_memory()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(until_returned());
    const auto returned_at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kChunks; ++i)
        if (i % 64 != 0) chunks[i].reset();
    const long before = resident_bytes();
    const bool returned_now = return_freed_memory();
    // Only meaningful while the spacing has not passed (a loaded machine may pause the test).
    if (std::chrono::steady_clock::now() - returned_at < kReturnSpacing) {
        EXPECT_FALSE(returned_now);
        EXPECT_GT(resident_bytes(), before - (48l << 20));
    }
    ASSERT_TRUE(until_returned());
    EXPECT_LT(resident_bytes(), before - (48l << 20));
}

}  // namespace
}  // namespace lurvik
