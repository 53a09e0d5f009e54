#include "git_ops/repository/held_git_locks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

int create_exclusive(const fs::path& file) {
    fs::create_directories(file.parent_path());
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// In a forked child: takes the index's lock, recorded in `records`, and writes its private index
// beside it; ends the child when the lock cannot be taken.
void take_the_index_lock_in_child(const fs::path& records, const fs::path& git) {
    held_git_locks::record_in(records);
    const int fd = create_exclusive(git / "index.lock");
    if (fd < 0) ::_exit(1);
    held_git_locks::hold(git / "index.lock", fd, git, git);
    write_file(git / "index.lurvik.tmp", "private index");
}

// A process that takes the index's lock, writes its private index beside it and ends holding both.
void end_holding_the_index_lock(const fs::path& records, const fs::path& git) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        take_the_index_lock_in_child(records, git);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HeldGitLocks, AStartRemovesTheLocksOfEndedProcessesThatAreStillTheFilesTheyMade) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& git)> since;
        std::vector<std::string> removed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"untouched since", [](const fs::path&) {}, {"index.lock", "index.lurvik.tmp"}, {}},
        {"another program's lock in its place",
         [](const fs::path& git) {
             // Made while the old one stands: another file, whatever the clock's grain.
             write_file(git / "other", "another git");
             fs::rename(git / "other", git / "index.lock");
             fs::remove(git / "index.lurvik.tmp");
         },
         {},
         {"index.lock"}},
        {"gone", [](const fs::path& git) { fs::remove(git / "index.lock"); }, {}, {"index.lurvik.tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path records = dir / "records";
        const fs::path git = dir / "repo" / ".git";
        end_holding_the_index_lock(records, git);
        c.since(git);

        // This process's own lock, in use: never a start's to remove.
        held_git_locks::record_in(records);
        const int fd = create_exclusive(git / "refs" / "heads" / "main.lock");
        ASSERT_GE(fd, 0);
        const auto own = held_git_locks::hold(git / "refs" / "heads" / "main.lock", fd, git, git);

        const auto cleared = held_git_locks::clear_left_by_ended_processes(records);
        EXPECT_EQ(relative(cleared.removed, git), c.removed);
        auto left = c.left;
        left.push_back("refs/heads/main.lock");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(git), left);
        EXPECT_EQ(names_in(records).size(), 1u) << "this process's record stays";

        held_git_locks::forget(own);
        ::close(fd);
        EXPECT_TRUE(names_in(records).empty());
    }
}

// A daemon killed with -9 and started again at once: its parent has not yet reaped it, so its
// process id still names it (a zombie, with its start time), though it has ended and holds nothing.
TEST(HeldGitLocks, AStartRightAfterAKillRemovesTheLocksOfTheKilledProcess) {
    TempDir dir;
    const fs::path records = dir / "records";
    const fs::path git = dir / "repo" / ".git";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        take_the_index_lock_in_child(records, git);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Ended, not reaped: its /proc entry stays, in state Z.
    const auto state = [&] {
        const std::string stat = testing::slurp("/proc/" + std::to_string(child) + "/stat");
        const auto end = stat.rfind(')');
        return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
    };
    EXPECT_TRUE(testing::wait_for([&] { return state() == 'Z'; }));

    const auto cleared = held_git_locks::clear_left_by_ended_processes(records);
    EXPECT_EQ(relative(cleared.removed, git), (std::vector<std::string>{"index.lock", "index.lurvik.tmp"}));
    EXPECT_TRUE(names_in(git).empty());
    EXPECT_TRUE(names_in(records).empty());
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(HeldGitLocks, AStopRemovesWhatItsAbandonedWorkHoldsButNoOtherFile) {
    TempDir dir;
    const fs::path records = dir / "records";
    const fs::path git = dir / "repo" / ".git";
    held_git_locks::record_in(records);
    const int index_lock = create_exclusive(git / "index.lock");
    ASSERT_GE(index_lock, 0);
    held_git_locks::hold(git / "index.lock", index_lock, git, git);
    write_file(git / "index.lurvik.tmp", "private index");
    // What libgit2 holds open while the work is stuck: a branch's lock and an object it writes.
    const int branch_lock = create_exclusive(git / "refs" / "heads" / "main.lock");
    const int object = create_exclusive(git / "objects" / "ab" / "tmp_object_git2_x1");
    // Another program's lock, and a file the daemon holds open that is no lock.
    write_file(git / "refs" / "heads" / "other.lock", "another git");
    const int config = create_exclusive(git / "config");

    const auto removed = held_git_locks::remove_abandoned();
    EXPECT_EQ(relative(removed, git),
              (std::vector<std::string>{"index.lock", "index.lurvik.tmp", "objects/ab/tmp_object_git2_x1",
                                        "refs/heads/main.lock"}));
    EXPECT_EQ(names_in(git), (std::vector<std::string>{"config", "refs/heads/other.lock"}));
    EXPECT_TRUE(names_in(records).empty());
    for (int fd : {index_lock, branch_lock, object, config}) ::close(fd);
}

}  // namespace
}  // namespace lurvik
