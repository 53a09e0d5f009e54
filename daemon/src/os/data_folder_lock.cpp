#include "os/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <string>

namespace lurvik {

namespace {

// The process id the lock file names, or 0.
long recorded_owner(int fd) {
    char buf[32];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    long pid = 0;
    if (n > 0) std::from_chars(buf, buf + n, pid);
    return pid > 0 ? pid : 0;
}

}  // namespace

Result<DataFolderLock> DataFolderLock::take(const std::filesystem::path& data_dir) {
    const auto path = data_dir / std::string(kDataFolderLockFile);
    // Close-on-exec: a terminal's shell must not keep the folder locked after the daemon ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return unexpected(DaemonError::from_errno(err));
        }
        const long owner = recorded_owner(fd);
        ::close(fd);
        return unexpected(DaemonError::conflict(
            fmt::format("another lurvik-daemon{} uses the data folder {}; stop it, or give this one another folder "
                        "with --data-dir",
                        owner ? fmt::format(" (pid {})", owner) : std::string(), data_dir.string())));
    }
    // Ours now: say who holds it (the lock holds without the note, should it not be written).
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;
    }
    return DataFolderLock(fd);
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace lurvik
