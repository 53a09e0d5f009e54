#include "base/file_io.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace lurvik {

namespace {

// What a read takes ahead from a file's size: beyond it the string grows as bytes arrive.
constexpr std::size_t kReserveAheadLimit = 64u << 20;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    const int fd = open_regular_file(path);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    auto out = read_whole_open_file(fd, limit);
    ::close(fd);
    return out;
}

Result<std::string> read_whole_open_file(int fd, std::size_t limit) {
    // Checked again once open: the entry may have been swapped since it was looked at.
    struct stat st {};
    if (!is_open_regular_file(fd, st)) return unexpected(DaemonError::from_errno(errno));
    // A size past the limit is refused unread (the kernel's tables claim 0 and are read).
    if (limit != SIZE_MAX && static_cast<std::uint64_t>(st.st_size) > limit)
        return unexpected(DaemonError::from_errno(EFBIG));
    // One byte past the limit tells a file that is too long from one that just fits.
    auto out = read_to_end(fd, limit == SIZE_MAX ? limit : limit + 1);
    if (out && out->size() > limit) return unexpected(DaemonError::from_errno(EFBIG));
    return out;
}

Result<std::string> read_to_end(int fd, std::size_t limit) {
    struct stat st {};
    std::string out;
    // The size is a hint only (the kernel's tables say 0, a sparse file may claim terabytes).
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min<std::size_t>({static_cast<std::size_t>(st.st_size), limit, kReserveAheadLimit}));
    char buf[65536];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(DaemonError::from_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool is_open_regular_file(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    errno = EINVAL;
    return false;
}

namespace {

// `fd` while it is open on a regular file; otherwise it is closed and -1 answered, errno kept.
int kept_if_regular(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (is_open_regular_file(fd, st)) return fd;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path) {
    // The kind is looked at before the open: opening a FIFO with no writer would block.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Checked again once open: the entry may have been swapped since it was looked at.
    return kept_if_regular(fd);
}

int open_regular_file_at(int dir_fd, const char* path) {
    struct stat st {};
    if (::fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // Non-blocking and checked again: the entry may have been swapped since it was looked at.
    return kept_if_regular(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
}

VoidResult write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    bool ok = write_all(fd, bytes);
    int err = errno;
    ::close(fd);
    if (!ok) return unexpected(DaemonError::from_errno(err));
    return Ok{};
}

VoidResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                 bool exact_mode) {
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1) return unexpected(DaemonError::internal("no random bytes for a temporary name"));
    auto tmp = path;
    tmp += fmt::format(".tmp-{}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", ::getpid(), r[0], r[1], r[2], r[3], r[4], r[5]);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    if (exact_mode) ::fchmod(fd, mode);
    bool ok = write_all(fd, bytes);
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return unexpected(DaemonError::from_errno(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return unexpected(DaemonError::from_errno(err));
    }
    return Ok{};
}

VoidResult create_private_directory(const std::filesystem::path& dir,
                                    std::initializer_list<std::string_view> own_files) {
    std::error_code ec;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return unexpected(DaemonError::from_error_code(ec));
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return Ok{};
    if (errno != EEXIST) return unexpected(DaemonError::from_errno(errno));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return unexpected(DaemonError::from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(DaemonError::from_errno(ENOTDIR));
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return Ok{};
    for (auto name : own_files) {
        struct stat file {};
        if (::lstat((dir / std::string(name)).c_str(), &file) == 0) {
            ::chmod(dir.c_str(), st.st_mode & 0700);
            break;
        }
    }
    return Ok{};
}

VoidResult ensure_private_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    ::close(fd);
    return Ok{};
}

}  // namespace lurvik
