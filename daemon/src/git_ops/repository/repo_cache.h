#pragma once
// Open repositories kept across requests, one per workspace root. libgit2 repositories are
// not safe for concurrent use, so each one has a single user at a time; other threads wanting
// the same root wait for it. The index is checked against its file on disk on every checkout
// (libgit2 compares stat data and the checksum and re-reads only when they changed), so writes
// by git, by other programs and by the daemon's own index lock are all seen; a repository whose
// configuration files changed is opened again, and so is the root's when discovery from it would
// now land elsewhere (a repository made below the one it was in, its folder replaced by a link).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/index_file_sync.h"

namespace lurvik {

// Whether a use of a repository reads its index (brought up to date with its file, and checked).
enum class IndexUse { Read, Unread };

class RepoCache {
public:
    // How long a use waits at most for a repository another thread uses, unless told otherwise:
    // that thread may be stuck in a system call for good.
    static constexpr std::chrono::milliseconds kUseWait{10000};

    // At most `capacity` repositories stay open; the least recently used is closed first.
    explicit RepoCache(std::size_t capacity = 8, std::chrono::milliseconds use_wait = kUseWait);
    RepoCache(const RepoCache&) = delete;
    RepoCache& operator=(const RepoCache&) = delete;

    // Runs `fn` with the open repository holding `root`; false (and `fn` not run) when there
    // is no repository there, the damaged-index error (`fn` not run) when its index file is one
    // git would not read as it stands, or libgit2's error when the index cannot be read. A
    // repository still in use at `wait_until` (without one, after the cache's use wait) is the
    // busy error, and a wait for it ends with nobody_waits_error once the thread's work is no
    // longer wanted (base/still_wanted.h): either way `fn` never runs. With IndexUse::Unread the
    // index file is neither read nor checked.
    Result<bool> with_repo(const std::filesystem::path& root, const std::function<void(git_repository*)>& fn,
                           std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt,
                           IndexUse index = IndexUse::Read);

    // Closes the repository of `root` (once its current user is done: until then it stays found,
    // so a user stuck in it keeps others out, and the next user opens it again).
    void forget(const std::filesystem::path& root);

    std::size_t open_count() const;
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        // Whether a thread uses the repository; a flag under a mutex rather than a timed mutex,
        // whose timed wait the thread checker cannot follow.
        std::mutex mutex;
        std::condition_variable released;
        bool in_use = false;
        std::optional<GitRepo> repo;  // opened on first use
        bool opened = false;
        std::optional<IndexFileIdentity> sound_index;  // the index file last found sound
        std::string settings;                          // repo_settings_stamp as it was opened
        std::string found_at;                          // discovery_stamp as it was opened
        bool forgotten = false;                        // under the cache's mutex: open it again
    };
    using Lru = std::list<std::string>;
    struct Slot {
        std::shared_ptr<Entry> entry;
        Lru::iterator position;
    };

    std::shared_ptr<Entry> checkout(const std::string& key);

    const std::size_t capacity_;
    const std::chrono::milliseconds use_wait_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    Lru lru_;  // most recently used first
};

// Conflict "the repository is busy": a call that would not wait for its current user.
DaemonError repository_busy_error();
// Conflict: the work waited for a repository in use and nobody waits for it any more.
DaemonError nobody_waits_error();

// Re-reads the repository's index when its file changed on disk, and empties it when the
// file is gone; keeps the loaded copy otherwise. A changed file is checked first (unless it is
// `sound`, the file last found sound, which it then names): a damaged one is not read, and
// neither failure leaves the old entries in use.
VoidResult refresh_index(git_repository* repo, std::optional<IndexFileIdentity>& sound);

}  // namespace lurvik
