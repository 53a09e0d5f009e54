#pragma once
// The lock files this daemon holds in repositories while it changes them (index.lock, with the
// private index beside it), each written down in a record while held: a stop that abandons work
// stuck in a system call removes what that work made, and a start removes what a crash left
// where a record proves it ours. Another program's lock is never touched: a file is ours only
// when it is the very file we made (device, inode and change time), or one this process still
// holds open.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lurvik::held_git_locks {

// Records are written to `folder` (made when missing) from now on; none before the first call.
void record_in(const std::filesystem::path& folder);

// A lock just made and still open (`fd`) in `git_dir` (the repository folder holding it) and
// `common_dir` (which holds refs and objects). A number to forget it by.
std::uint64_t hold(const std::filesystem::path& lock, int fd, const std::filesystem::path& git_dir,
                   const std::filesystem::path& common_dir);
// The lock is let go of (put in place or removed).
void forget(std::uint64_t held);

// For a stop that abandons the work in progress: removes the locks it holds, the private index
// files beside them, and the lock and temporary files it holds open in those repositories
// (a branch's lock, an object being written). What was removed.
std::vector<std::filesystem::path> remove_abandoned();

// At a start: removes the locks of `folder`'s records whose process has ended and that are still
// the files it made, with the private index files beside them, then the records.
struct Cleared {
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> kept;  // another file now at a recorded lock's path
};
Cleared clear_left_by_ended_processes(const std::filesystem::path& folder);

}  // namespace lurvik::held_git_locks
