/*
 * Changes a repository's index on a private copy and puts the result in place by a rename.
 * `acquire` takes the in-process mutex, then index.lock, then copies the index and points libgit2
 * at the copy; `commit` writes the copy's bytes through the lock's descriptor and renames the lock
 * file over the index. `lock_fd_` tells whether the lock file is still ours to remove, so the
 * destructor's `release` cleans up after an edit that never reached its commit.
 */
#include "git_ops/index_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/repository.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "base/file_io.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

// One mutex per repository (by its git folder), kept for the daemon's life.
std::mutex& turn_of(const fs::path& git_dir) {
    // `guard` covers only the lookup: the caller locks the returned mutex after it is let go, so a
    // long turn on one repository does not hold up another. The mutex sits behind a pointer and is
    // never erased, which keeps the reference valid.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> turns;
    std::error_code ec;
    // Two spellings of one folder, through a symlink say, must reach the same mutex.
    fs::path key = fs::weakly_canonical(git_dir, ec);
    if (ec) key = git_dir;
    std::lock_guard lock(guard);
    auto& slot = turns[key.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

DaemonError locked_by_other(const fs::path& lock) {
    return DaemonError::conflict(fmt::format(
        "the index is locked by another git process ('{}' exists); try again when it has finished, or remove the "
        "file if no git process is running",
        lock.string()));
}

}  // namespace

Result<IndexLock> IndexLock::acquire(git_repository* repo) {
    const fs::path git_dir = git_repository_path(repo);
    IndexLock held;
    held.turn_ = std::unique_lock(turn_of(git_dir));
    held.index_ = git_dir / "index";
    held.lock_ = git_dir / "index.lock";
    held.copy_ = git_dir / "index.lurvik.tmp";

    // The clock starts once our turn has come, so waiting behind this daemon's own requests uses
    // up none of it.
    const auto deadline = std::chrono::steady_clock::now() + kOutsideWait;
    for (;;) {
        held.lock_fd_ = ::open(held.lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (held.lock_fd_ >= 0) break;
        if (errno != EEXIST) return unexpected(DaemonError::from_errno(errno));
        if (std::chrono::steady_clock::now() >= deadline) return unexpected(locked_by_other(held.lock_));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::error_code ec;
    held.original_existed_ = fs::exists(held.index_, ec);
    if (held.original_existed_) {
        fs::copy_file(held.index_, held.copy_, fs::copy_options::overwrite_existing, ec);
        if (ec) return unexpected(DaemonError::from_error_code(ec));
    } else {
        // A copy left by an earlier run would otherwise be opened as this repository's index.
        fs::remove(held.copy_, ec);
    }
    git_index* index = nullptr;
    if (git_index_open(&index, held.copy_.c_str()) != 0) return unexpected(DaemonError::from_git_error());
    git_repository_set_index(repo, index);  // the repository keeps its own reference
    git_index_free(index);
    held.repo_ = repo;
    return held;
}

// Reads the copy from disk, so changes made through libgit2 must have been written to it before
// this call.
VoidResult IndexLock::commit() {
    if (lock_fd_ < 0) return unexpected(DaemonError::internal("index lock already released"));
    std::error_code ec;
    if (!fs::exists(copy_, ec)) {
        // Nothing was written and there was no index: nothing to put in place.
        release();
        return Ok{};
    }
    auto bytes = read_whole_file(copy_);
    if (!bytes) return unexpected(std::move(bytes).error());
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(lock_fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(DaemonError::from_errno(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The bytes must be on disk before the rename makes them the index.
    if (::fsync(lock_fd_) != 0 || ::close(lock_fd_) != 0) {
        lock_fd_ = -1;
        const int err = errno;
        ::unlink(lock_.c_str());
        ::unlink(copy_.c_str());
        return unexpected(DaemonError::from_errno(err));
    }
    lock_fd_ = -1;
    if (::rename(lock_.c_str(), index_.c_str()) != 0) {
        // Saved first, since the unlinks may overwrite errno.
        const int err = errno;
        ::unlink(lock_.c_str());
        ::unlink(copy_.c_str());
        return unexpected(DaemonError::from_errno(err));
    }
    ::unlink(copy_.c_str());
    if (turn_.owns_lock()) turn_.unlock();
    return Ok{};
}

void IndexLock::release() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        ::unlink(lock_.c_str());
        ::unlink(copy_.c_str());
    }
    if (turn_.owns_lock()) turn_.unlock();
}

IndexLock::IndexLock(IndexLock&& other) noexcept
    : turn_(std::move(other.turn_)),
      index_(std::move(other.index_)),
      lock_(std::move(other.lock_)),
      copy_(std::move(other.copy_)),
      lock_fd_(other.lock_fd_),
      original_existed_(other.original_existed_),
      repo_(other.repo_) {
    // The emptied source must neither remove the lock file nor reset the repository's index when
    // it is destroyed.
    other.lock_fd_ = -1;
    other.repo_ = nullptr;
}

IndexLock::~IndexLock() {
    if (repo_) git_repository_set_index(repo_, nullptr);
    release();
}

}  // namespace lurvik
