#pragma once
// One read-modify-write of a repository's index at a time, as git does it: the index is
// locked (index.lock) from before it is read until the new index is in place. Requests of
// this daemon for one repository wait their turn (while their work is wanted, and as long as
// they would wait for the repository, then busy); a lock held by another program (a `git`
// command) is waited for a short while, then refused.

#include <git2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "error/error.h"
#include "git_ops/repository/shared_perms.h"

namespace lurvik {

class IndexLock {
public:
    // How long a lock held by another program is waited for.
    static constexpr std::chrono::milliseconds kOutsideWait{3000};

    // Takes the repository's turn and its index.lock, and points `repo` at a private index
    // (index.lurvik.tmp, a link to the index file until libgit2 writes it): everything libgit2
    // reads or writes through `repo` until `commit` sees one stable index. The private index
    // stays loaded between turns; when another program rewrote the index file it takes over
    // the entries that differ, or reads the file whole where that cannot be done.
    // `repo` must outlive the lock.
    static Result<IndexLock> acquire(git_repository* repo);

    // Called, on the waiting thread, when an acquire finds the index.lock of another program and
    // starts waiting for it: lets a test release the lock only once the wait has begun. None by
    // default; pass an empty function to remove it.
    using OutsideWaitHook = std::function<void(const std::filesystem::path& lock_file)>;
    static void set_outside_wait_hook(OutsideWaitHook hook);

    // What an index nothing changed in becomes in a shared repository: git's add leaves its file
    // alone, where its reset, checkout and patch modes write it all the same (with the group's mode).
    enum class Unchanged { Rewritten, LeftAlone };

    // Puts the private index in place through index.lock, as git does: renamed over the lock,
    // then over the index. It is flushed to disk first when git would (core.fsync).
    VoidResult commit(Unchanged unchanged = Unchanged::Rewritten);

    IndexLock(IndexLock&&) noexcept;
    IndexLock& operator=(IndexLock&&) = delete;
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    // Without a commit the index stays as it was and `repo` lets go of the private index. After
    // one, `repo` keeps the private index (it holds what the index file now holds) until
    // RepoCache next hands the repository out, which then lets go of it without reading the
    // file; a write route that follows uses it again as it is.
    ~IndexLock();

    // `repo` is about to be freed: the private index kept for it goes with it (no other
    // repository object takes it over), so that indexes are kept for open repositories alone.
    static void repository_closing(git_repository* repo);
    // How many repositories' private indexes are kept between turns.
    static std::size_t kept_indexes();

    struct Turn;

private:
    IndexLock() = default;
    void release();
    void end_turn();

    // The repository's turn, holding the private index, while this lock has it.
    std::shared_ptr<Turn> turn_;
    std::filesystem::path index_;  // the repository's index file
    std::filesystem::path lock_;   // index.lock, ours while held
    std::filesystem::path copy_;   // the private index file libgit2 works on
    int lock_fd_ = -1;
    std::uint64_t held_ = 0;  // its record (held_git_locks.h) while the lock is ours
    bool committed_ = false;
    git_repository* repo_ = nullptr;
    SharedPerms shared_;  // the modes a shared repository's index and objects get
};

// Whether git flushes the index to disk when it writes it, for a value of core.fsync: the
// components listed are added to the default set (which leaves the index out), "-name" takes
// one out, "none" empties the set; "index", "added" and "all" hold the index.
bool core_fsync_covers_index(std::string_view value);

// Whether `index` is a private index IndexLock left in a repository (not its index file).
bool is_private_index(git_repository* repo, git_index* index);

}  // namespace lurvik
