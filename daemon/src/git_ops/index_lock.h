#pragma once
// One read-modify-write of a repository's index at a time, as git does it: the index is
// locked (index.lock) from before it is read until the new index is in place. Requests of
// this daemon for one repository wait their turn; a lock held by another program (a `git`
// command) is waited for a short while, then refused.

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "error/error.h"

namespace lurvik {

class IndexLock {
public:
    // How long a lock held by another program is waited for.
    static constexpr std::chrono::milliseconds kOutsideWait{3000};

    // Takes the repository's turn and its index.lock, and points `repo` at a private copy of
    // the index: everything libgit2 reads or writes through `repo` until `commit` sees one
    // stable index. `repo` must outlive the lock.
    static Result<IndexLock> acquire(git_repository* repo);

    // Puts the private copy in place through index.lock, as git does.
    VoidResult commit();

    IndexLock(IndexLock&&) noexcept;
    IndexLock& operator=(IndexLock&&) = delete;
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    // Without a commit the index stays as it was. Either way `repo` lets go of the private copy
    // and reads its index file again on its next use, so a repository kept open stays true.
    ~IndexLock();

private:
    IndexLock() = default;
    void release();

    std::unique_lock<std::mutex> turn_;
    std::filesystem::path index_;  // the repository's index file
    std::filesystem::path lock_;   // index.lock, ours while held
    std::filesystem::path copy_;   // the private copy libgit2 works on
    int lock_fd_ = -1;
    bool original_existed_ = false;
    git_repository* repo_ = nullptr;
};

}  // namespace lurvik
