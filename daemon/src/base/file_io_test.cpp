// Reads with a bound: a sparse file claiming far more than memory, a file longer than the read's
// limit.

#include "base/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

namespace lurvik {
namespace {

struct TempFile {
    std::string path;
    TempFile() {
        std::string pattern = ::testing::TempDir() + "file_io_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        path = pattern;
    }
    ~TempFile() { ::unlink(path.c_str()); }
};

// A terabyte that takes no disk: its size was reserved ahead and the read threw.
TEST(FileIo, AWholeFileReadStopsAtItsLimitWhateverTheSizeClaims) {
    TempFile f;
    ASSERT_EQ(::truncate(f.path.c_str(), 1ll << 40), 0);
    auto whole = read_whole_file(f.path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), DaemonError::from_errno(EFBIG).message());

    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto head = read_to_end(fd, 100000);
    ::close(fd);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 100000u);
}

TEST(FileIo, AWholeFileReadTakesAFileThatJustFits) {
    TempFile f;
    ASSERT_TRUE(write_whole_file(f.path, "0123456789"));
    auto fits = read_whole_file(f.path, 10);
    ASSERT_TRUE(fits);
    EXPECT_EQ(*fits, "0123456789");
    EXPECT_FALSE(read_whole_file(f.path, 9));
}

TEST(FileIo, OnlyARegularFileIsOpenedForReading) {
    const std::string dir = ::testing::TempDir() + "file_io_kinds_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/fifo";
    const std::string file = dir + "/file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(write_whole_file(file, "x"));
    // A FIFO with no writer: a plain open would block here for good.
    errno = 0;
    EXPECT_EQ(open_regular_file_at(AT_FDCWD, fifo.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(open_regular_file_at(AT_FDCWD, dir.c_str()), -1);
    const int fd = open_regular_file_at(AT_FDCWD, file.c_str());
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    // By its path, a link is followed to what it names: a regular file only.
    const std::string link_to_file = dir + "/to-file";
    const std::string link_to_fifo = dir + "/to-fifo";
    ASSERT_EQ(::symlink(file.c_str(), link_to_file.c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
    const int linked = open_regular_file(link_to_file);
    EXPECT_GE(linked, 0);
    if (linked >= 0) ::close(linked);
    errno = 0;
    EXPECT_EQ(open_regular_file(link_to_fifo), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(open_regular_file(dir), -1);
    EXPECT_EQ(errno, EISDIR);
    // A whole-file read looks at the kind first too: the FIFO is never opened, a folder is EISDIR.
    auto from_fifo = std::async(std::launch::async, [&] { return read_whole_file(fifo); });
    if (from_fifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the read blocked";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const auto fifo_read = from_fifo.get();
    ASSERT_FALSE(fifo_read);
    EXPECT_EQ(fifo_read.error().message(), DaemonError::from_errno(EINVAL).message());
    const auto dir_read = read_whole_file(dir);
    ASSERT_FALSE(dir_read);
    EXPECT_EQ(dir_read.error().message(), DaemonError::from_errno(EISDIR).message());
    const auto file_read = read_whole_file(file);
    ASSERT_TRUE(file_read);
    EXPECT_EQ(*file_read, "x");
    for (const auto& name : {link_to_file, link_to_fifo, fifo, file}) ::unlink(name.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace lurvik
