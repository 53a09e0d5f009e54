#include "fs_ops/confined_entry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file_io.h"
#include "fs_ops/git_folders.h"
#include "fs_ops/safe_path.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

namespace {

// A path that a racer keeps changing is looked at afresh this many times before giving up.
constexpr int kAttempts = 8;

// One step of the way: `name` (no slash) in `dir_fd`, neither a link nor "..". glibc 2.36 has
// no wrapper for openat2, hence the raw system call; where the kernel lacks it, O_NOFOLLOW
// refuses a link just as well for a single component.
int open_step(int dir_fd, const std::string& name, int flags) {
    if (name == "..") {
        errno = EXDEV;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, name.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0 && errno == ENOSYS) {
        // O_PATH with O_NOFOLLOW would open the link itself: plain folders are opened for reading.
        const int plain = (flags & O_PATH) ? ((flags & ~O_PATH) | O_RDONLY) : flags;
        fd = ::openat(dir_fd, name.c_str(), plain | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

int open_folder_step(int dir_fd, const std::string& name) { return open_step(dir_fd, name, O_PATH | O_DIRECTORY); }

// Which entry the text names, as the path resolver decides: its absolute path.
Result<fs::path> locate(const fs::path& root, std::string_view text, EntryUse use) {
    if (use != EntryUse::Itself) return resolve_safe_path(root, text, use == EntryUse::Existing);
    // The entry itself: a link (in its confined folder) rather than what it leads to.
    auto followed = resolve_safe_path(root, text, true);
    if (!followed && followed.error().kind() != ErrorKind::NotFound && followed.error().kind() != ErrorKind::Forbidden)
        return followed;
    auto entry = resolve_safe_entry_path(root, text);
    struct stat st {};
    if (entry && ::lstat(entry->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return entry;
    return followed;
}

DaemonError not_found(std::string_view text) { return DaemonError::not_found(fmt::format("path not found: {}", text)); }

}  // namespace

int open_below_without_links(int dir_fd, std::string_view relative, int flags) {
    const auto parts = split_components(relative);
    for (const auto& part : parts) {
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string whole(relative);
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, whole.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0 || (errno != ENAMETOOLONG && errno != ENOSYS)) return fd;
    // Longer than one call takes (or no openat2): one component at a time.
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    UniqueFd dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(open_folder_step(dir.get(), parts[i]));
        if (!next.valid()) return -1;
        dir = std::move(next);
    }
    return open_step(dir.get(), parts.back(), flags);
}

int open_regular_file_below(int dir_fd, std::string_view relative) {
    const std::string whole(relative);
    struct stat st {};
    // A look before the open: links on the way are refused by the open itself.
    if (::fstatat(dir_fd, whole.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    UniqueFd fd(open_below_without_links(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid() || !is_open_regular_file(fd.get(), st)) return -1;
    return fd.release();
}

Result<ConfinedEntry> confine_entry(const fs::path& root, std::string_view path_text, EntryUse use) {
    int last_errno = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto where = locate(root, path_text, use);
        if (!where) return unexpected(std::move(where).error());
        char* canon = ::realpath(root.c_str(), nullptr);
        if (canon == nullptr) return unexpected(DaemonError::from_errno(errno));
        const fs::path canonical_root(canon);
        std::free(canon);
        UniqueFd root_fd(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root_fd.valid()) return unexpected(DaemonError::from_errno(errno));
        const std::string rel = where->lexically_relative(canonical_root).string();
        auto parts = split_components(rel);
        // Outside only when the first component is "..": a name such as "..x" lies inside.
        if (rel.empty() || (!parts.empty() && parts.front() == "..")) return unexpected(DaemonError::from_errno(EXDEV));
        // Where the entry lies, links followed: "linkgit/config" is ".git/config", and a git
        // folder of another name is one as well.
        if (auto git = refuse_git_folder(path_text, parts); !git) return unexpected(std::move(git).error());
        if (lies_in_git_folder(canonical_root, *where))
            return unexpected(DaemonError::forbidden(
                fmt::format("the repository's git folder is not a workspace file: {}", path_text)));
        const bool folder_only = names_a_folder_only(path_text);
        if (folder_only) {
            struct stat st {};
            const int found = use == EntryUse::Itself ? ::lstat(where->c_str(), &st) : ::stat(where->c_str(), &st);
            if (found == 0 && !S_ISDIR(st.st_mode))
                return unexpected(DaemonError::bad_request(fmt::format("not a folder: {}", path_text)));
        }

        ConfinedEntry entry;
        entry.path = std::move(*where);
        entry.folder_only = folder_only;
        if (rel == ".") {
            entry.folder = std::move(root_fd);
            entry.name.push_back('.');
            return entry;
        }
        entry.name = parts.back();
        parts.pop_back();
        entry.folder = std::move(root_fd);
        bool changed = false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            UniqueFd next(open_folder_step(entry.folder.get(), parts[i]));
            if (next.valid()) {
                entry.folder = std::move(next);
                continue;
            }
            last_errno = errno;
            if (last_errno == ENOENT && use == EntryUse::Target) {
                entry.missing_folders.assign(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
                break;
            }
            // A folder on the way became a link or vanished since the path was resolved: the
            // path is resolved afresh.
            if (last_errno == ELOOP || last_errno == EXDEV || last_errno == ENOENT) {
                changed = true;
                break;
            }
            return unexpected(DaemonError::from_errno(last_errno));
        }
        if (!changed) return entry;
    }
    if (last_errno == ENOENT) return unexpected(not_found(path_text));
    return unexpected(DaemonError::from_errno(last_errno));
}

VoidResult create_missing_folders(ConfinedEntry& entry) {
    auto fail = [&entry](int err) -> VoidResult {
        remove_made_folders(entry);
        return unexpected(DaemonError::from_errno(err));
    };
    for (const auto& name : entry.missing_folders) {
        bool made = true;
        if (::mkdirat(entry.folder.get(), name.c_str(), 0777) != 0) {
            if (errno != EEXIST) return fail(errno);
            made = false;  // made by someone else meanwhile: theirs
        }
        UniqueFd next(open_folder_step(entry.folder.get(), name));
        if (!next.valid()) {
            const int err = errno;
            if (made) ::unlinkat(entry.folder.get(), name.c_str(), AT_REMOVEDIR);
            return fail(err);
        }
        if (made) entry.made_folders.push_back(MadeFolder{std::move(entry.folder), name});
        entry.folder = std::move(next);
    }
    entry.missing_folders.clear();
    return Ok{};
}

void remove_made_folders(ConfinedEntry& entry) {
    for (auto it = entry.made_folders.rbegin(); it != entry.made_folders.rend(); ++it)
        ::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
    entry.made_folders.clear();
}

Result<UniqueFd> open_confined_file(const fs::path& root, std::string_view path_text, int flags) {
    int last_errno = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto entry = confine_entry(root, path_text, EntryUse::Existing);
        if (!entry) return unexpected(std::move(entry).error());
        struct stat st {};
        if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            return unexpected(DaemonError::bad_request(fmt::format("not a file: {}", path_text)));
        UniqueFd fd(open_step(entry->folder.get(), entry->name, flags));
        if (fd.valid()) return fd;
        last_errno = errno;
        // Replaced by a link, or moved away, since it was confined: looked at afresh.
        if (last_errno != ELOOP && last_errno != EXDEV && last_errno != ENOENT)
            return unexpected(DaemonError::from_errno(last_errno));
    }
    if (last_errno == ENOENT) return unexpected(not_found(path_text));
    return unexpected(DaemonError::from_errno(last_errno));
}

}  // namespace lurvik::fs_ops
