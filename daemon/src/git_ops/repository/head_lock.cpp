/*
 * Creates HEAD.lock in the repository's folder and removes it when the object goes, with the lock
 * entered in held_git_locks in between. An `fd_` of -1 means nothing is held, which is the state
 * after a failed open or a move.
 */
#include "git_ops/repository/head_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "git_ops/repository/held_git_locks.h"

namespace lurvik {

Result<HeadLock> HeadLock::take(git_repository* repo) {
    const std::filesystem::path git_dir = git_repository_path(repo);
    HeadLock held;
    held.lock_ = git_dir / "HEAD.lock";
    // O_EXCL makes creation fail when the file exists, so only one program gets the lock.
    held.fd_ = ::open(held.lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (held.fd_ < 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int err = errno;
        return unexpected(
            DaemonError::conflict(fmt::format("cannot lock ref 'HEAD': Unable to create '{}': {}", held.lock_.string(),
                                              err == EEXIST ? "File exists." : std::strerror(err))));
    }
    held.held_ = held_git_locks::hold(held.lock_, held.fd_, git_dir, git_repository_commondir(repo));
    return held;
}

HeadLock::HeadLock(HeadLock&& other) noexcept : lock_(std::move(other.lock_)), fd_(other.fd_), held_(other.held_) {
    // The source must hold nothing, or its destructor would remove the lock the new object now
    // owns.
    other.fd_ = -1;
    other.held_ = 0;
}

HeadLock::~HeadLock() {
    if (fd_ < 0) return;
    ::unlink(lock_.c_str());
    ::close(fd_);
    held_git_locks::forget(held_);
}

}  // namespace lurvik
