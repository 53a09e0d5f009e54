// A file read whole to measure it (a side of a diff too large to show, a disk hash) is read as
// the first look saw it: its growth meanwhile is not followed, and the reading ends once nobody
// waits for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/disk_hash.h"
#include "base/still_wanted.h"
#include "fs_ops/fs_ops.h"
#include "git_ops/diff/diff_too_large.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

constexpr std::uint64_t kNoBigFileThreshold = ~0ULL;

// Text above the preview limit: its lines are counted.
std::string lines_above_the_preview_limit() {
    std::string text;
    while (text.size() <= fs_ops::kPreviewLimitBytes) text += "a line of text that repeats\n";
    return text;
}

// Runs `read` while `file` grows by 256 MiB every 20 ms (a hole: no disk, and faster than any
// reader), from once it has begun to grow until `read` ends, or for a minute at the most.
// Answers whether `read` ended before that minute; the file is then cut back to `size`.
bool ends_while_growing(const fs::path& file, std::uint64_t size, const std::function<void()>& read) {
    std::atomic<bool> read_ended{false};
    std::atomic<bool> gave_up{false};
    std::atomic<bool> began{false};
    std::thread grower([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        auto grown = static_cast<off_t>(size);
        while (fd >= 0 && !read_ended.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                gave_up = true;
                break;
            }
            grown += 256LL * 1024 * 1024;
            if (::ftruncate(fd, grown) != 0) break;
            began = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        began = true;
        if (fd >= 0) {
            (void)::ftruncate(fd, static_cast<off_t>(size));
            ::close(fd);
        }
    });
    while (!began.load()) std::this_thread::yield();
    read();
    read_ended = true;
    grower.join();
    return !gave_up.load();
}

TEST(GrowingFileReads, ADiffSideIsCountedAsTheFirstLookSawIt) {
    TempDir dir;
    const fs::path file = dir.path() / "grows.txt";
    const std::string text = lines_above_the_preview_limit();
    write_file(file, text);
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));

    std::optional<TooLargeDiff> measured;
    EXPECT_TRUE(ends_while_growing(file, text.size(), [&] {
        measured = diff_too_large({}, side_in_workdir(dir.path(), "grows.txt"), kNoBigFileThreshold);
    })) << "the count followed the file as it grew";
    ASSERT_TRUE(measured.has_value());
    ASSERT_TRUE(measured->sizes.new_lines.has_value());
    // The text's lines and the hole after them as one last line.
    EXPECT_EQ(*measured->sizes.new_lines, lines + 1);
}

TEST(GrowingFileReads, ADiffSideIsNotCountedOnceNobodyWaitsForIt) {
    TempDir dir;
    const fs::path file = dir.path() / "big.txt";
    write_file(file, lines_above_the_preview_limit());
    // A hole after the text: a quarter of a gigabyte to read, on no disk.
    ASSERT_EQ(::truncate(file.c_str(), 256LL * 1024 * 1024), 0);

    int asked = 0;
    const StillWantedScope nobody_waits([&] {
        ++asked;
        return false;
    });
    const auto measured = diff_too_large({}, side_in_workdir(dir.path(), "big.txt"), kNoBigFileThreshold);
    ASSERT_TRUE(measured.has_value());
    EXPECT_GT(asked, 0);
    EXPECT_FALSE(measured->sizes.new_lines.has_value()) << "counted for a client that had gone";
    EXPECT_EQ(measured->sizes.new_size, 256ULL * 1024 * 1024);
}

TEST(GrowingFileReads, ADiskHashIsOfTheBytesTheFirstLookSaw) {
    TempDir dir;
    const fs::path file = dir.path() / "grows.log";
    write_file(file, "the first line\n");
    Result<std::string> hash = unexpected(DaemonError::internal("not hashed"));
    EXPECT_TRUE(ends_while_growing(file, 15, [&] { hash = sha256_file_hex(file); }))
        << "the hash followed the file as it grew";
    EXPECT_TRUE(hash.has_value());
}

}  // namespace
}  // namespace lurvik
