#pragma once
// HEAD's lock (HEAD.lock), which git takes besides the branch's while a commit moves the branch
// HEAD names (HEAD's reflog is written under it); libgit2 takes it only to move a detached HEAD.
// Held for the object's life and written down as the index's lock is (held_git_locks.h).

#include <git2.h>

#include <cstdint>
#include <filesystem>

#include "error/error.h"

namespace lurvik {

class HeadLock {
public:
    // Refused as git refuses it ("cannot lock ref 'HEAD': …") when another program holds it.
    static Result<HeadLock> take(git_repository* repo);

    HeadLock(HeadLock&& other) noexcept;
    HeadLock& operator=(HeadLock&&) = delete;
    HeadLock(const HeadLock&) = delete;
    HeadLock& operator=(const HeadLock&) = delete;
    ~HeadLock();

private:
    HeadLock() = default;
    std::filesystem::path lock_;
    int fd_ = -1;
    std::uint64_t held_ = 0;
};

}  // namespace lurvik
