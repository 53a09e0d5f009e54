#include "fs_ops/git_folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/git_readable.h"
#include "testing/test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

void fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }

// Sets a folder's times an hour back, as a folder nobody touched lately has them.
void age(const fs::path& folder) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[0].tv_sec -= 3600;
    times[1].tv_sec -= 3600;
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

std::string found_below(const fs::path& dir, std::uint64_t limit = 0) {
    auto bad = find_unreadable_below(dir, limit);
    return bad ? bad->path.lexically_relative(dir).string() + ": " + bad->reason : std::string();
}

// What a walk kept from an earlier one must not hide: each change made after a clean walk of
// folders whose times were old (so that their listings are kept) is found by the next walk.
TEST(KeptGitFolderWalks, AChangeAfterACleanWalkIsFound) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& refs, const fs::path& outside)> change;
        const char* expected;
    };
    const Case cases[] = {
        {"a pipe made in a kept folder", [](const fs::path& refs, const fs::path&) { fifo(refs / "heads" / "p"); },
         "heads/p: a named pipe"},
        {"a ref replaced by a pipe",
         [](const fs::path& refs, const fs::path&) {
             fs::remove(refs / "heads" / "main");
             fifo(refs / "heads" / "main");
         },
         "heads/main: a named pipe"},
        {"a pipe moved in from elsewhere",
         [](const fs::path& refs, const fs::path& outside) {
             fifo(outside / "moved");
             fs::rename(outside / "moved", refs / "tags" / "deep" / "moved");
         },
         "tags/deep/moved: a named pipe"},
        {"what a link leads to replaced by a pipe",
         [](const fs::path&, const fs::path& outside) {
             fs::remove(outside / "target");
             fifo(outside / "target");
         },
         "heads/link: a named pipe"},
        {"a folder swapped for one that holds a pipe",
         [](const fs::path& refs, const fs::path& outside) {
             fs::create_directories(outside / "swap");
             fifo(outside / "swap" / "p");
             fs::remove_all(refs / "tags" / "deep");
             fs::rename(outside / "swap", refs / "tags" / "deep");
         },
         "tags/deep/p: a named pipe"},
        {"a ref grown past the bound, then its folder changed",
         [](const fs::path& refs, const fs::path&) {
             ASSERT_EQ(::truncate((refs / "heads" / "main").c_str(), static_cast<off_t>(kGitTextFileLimit) + 1), 0);
             write_file(refs / "heads" / "new", "x\n");
         },
         "heads/main: larger than 100 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path refs = dir.path() / "refs";
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(refs / "heads");
        fs::create_directories(refs / "tags" / "deep");
        fs::create_directories(outside);
        write_file(refs / "heads" / "main", "0123\n");
        write_file(refs / "tags" / "deep" / "v1", "0123\n");
        write_file(outside / "target", "0123\n");
        fs::create_symlink(outside / "target", refs / "heads" / "link");
        for (const auto& folder : {refs, refs / "heads", refs / "tags", refs / "tags" / "deep"}) age(folder);
        EXPECT_EQ(found_below(refs, kGitTextFileLimit), "");
        EXPECT_EQ(found_below(refs, kGitTextFileLimit), "") << "kept";
        c.change(refs, outside);
        EXPECT_EQ(found_below(refs, kGitTextFileLimit), c.expected);
    }
}

// A folder changed within the coarse clock's step of its reading may change again with the
// same times: it is read again each time, so a pipe made right after a walk is found.
TEST(KeptGitFolderWalks, AFolderChangedJustNowIsReadAgain) {
    TempDir dir;
    const fs::path refs = dir.path() / "refs";
    fs::create_directories(refs / "heads");
    write_file(refs / "heads" / "main", "0123\n");
    EXPECT_EQ(found_below(refs), "");
    fifo(refs / "heads" / "p");
    EXPECT_EQ(found_below(refs), "heads/p: a named pipe");
    fs::remove(refs / "heads" / "p");
    EXPECT_EQ(found_below(refs), "");
}

TEST(KeptGitFolderWalks, ALinkBackUpIsWalkedOnce) {
    TempDir dir;
    const fs::path refs = dir.path() / "refs";
    fs::create_directories(refs / "heads");
    fs::create_symlink("..", refs / "heads" / "up");
    EXPECT_EQ(found_below(refs), "");
    fifo(refs / "p");
    EXPECT_EQ(found_below(refs), "p: a named pipe");
}

}  // namespace
}  // namespace lurvik::fs_ops
