#include "fs_ops/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "base/file_io.h"
#include "base/temp_names.h"
#include "base/text_units.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/write_temps.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

DaemonError errno_error(int err) { return DaemonError::from_errno(err); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string temp_name_for(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return atomic_write_temp_name(name, rng());
}

void sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the old file's mode and owner to the new one that replaces it.
int keep_mode_and_owner(const ConfinedEntry& target, int fd) {
    struct stat old;
    if (::fstatat(target.folder.get(), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
        // Keeps the owner when we may (running as another user than the file's).
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    return 0;
}

// Where a temporary file beside the entry is, for its record.
fs::path temp_path_of(const ConfinedEntry& target, const std::string& temp) { return target.path.parent_path() / temp; }

// Writes down the temporary file `temp` beside the entry, open at `fd`, as this daemon's.
WriteTemp record_temp(const ConfinedEntry& target, const std::string& temp, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return WriteTemp::record(temp_path_of(target, temp), st.st_dev, st.st_ino);
}

// Gives the complete unnamed file `fd` a temporary name in its folder, written down before the
// name exists; false when the system cannot (no /proc, and not privileged enough to link by
// descriptor).
bool name_unnamed_file(int fd, const ConfinedEntry& target, std::string& temp, WriteTemp& recorded) {
    const int dir = target.folder.get();
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = temp_name_for(target.name);
        recorded = record_temp(target, temp, fd);
        if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
        if (::linkat(fd, "", dir, temp.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Renames the temporary file into place, or removes it.
VoidResult rename_into_place(const ConfinedEntry& target, const std::string& temp) {
    const int dir = target.folder.get();
    if (::renameat(dir, temp.c_str(), dir, target.name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return unexpected(errno_error(err));
    }
    sync_folder(dir);
    return Ok{};
}

// Writes `content` into an unnamed file of the entry's folder (O_TMPFILE) and names it only
// once it is complete, then renames it into place: a write cut short (the daemon killed)
// leaves nothing behind. Nothing (with EOPNOTSUPP) where the file system has no unnamed files.
std::optional<VoidResult> write_through_unnamed_file(const ConfinedEntry& target, std::string_view content) {
    const int dir = target.folder.get();
    UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return std::nullopt;
        return VoidResult(unexpected(errno_error(errno)));
    }
    if (const int err = keep_mode_and_owner(target, fd.get())) return VoidResult(unexpected(errno_error(err)));
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) return VoidResult(unexpected(errno_error(errno)));
    std::string temp;
    WriteTemp recorded;
    if (!name_unnamed_file(fd.get(), target, temp, recorded)) return std::nullopt;
    fd = UniqueFd();
    return rename_into_place(target, temp);
}

// Writes `content` beside the entry, in its folder, and renames it into place. Where the
// file system has no unnamed files the temporary file is named from the start, and written
// down as soon as it is made: a leftover of an interrupted write is removed at the next start.
VoidResult write_atomically(const ConfinedEntry& target, std::string_view content) {
    if (auto unnamed = write_through_unnamed_file(target, content)) return std::move(*unnamed);
    const int dir = target.folder.get();
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temp_name_for(target.name);
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return unexpected(errno_error(errno));
    }
    if (fd < 0) return unexpected(errno_error(EEXIST));
    const WriteTemp recorded = record_temp(target, temp, fd);
    auto fail = [&](int err) -> VoidResult {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return unexpected(errno_error(err));
    };
    if (const int err = keep_mode_and_owner(target, fd)) return fail(err);
    if (!write_all(fd, content)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return unexpected(errno_error(err));
    }
    return rename_into_place(target, temp);
}

// Writes an existing file the way that keeps what the user set up: a file this process may
// not write is refused, as an in-place write would be (the rename road would replace it
// anyway); a file with several names, or in a folder that takes no new entry, is written in
// place, recoverably; any other file takes the atomic road.
VoidResult write_content(const fs::path& root, const ConfinedEntry& target, const std::string& shown_path,
                         std::string_view content, const InPlaceWrites& in_place) {
    const int dir = target.folder.get();
    struct stat st;
    if (::fstatat(dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return write_atomically(target, content);
    // The kernel's own answer for this process (root, ACLs and read-only mounts included).
    const int probe = ::openat(dir, target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (probe < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            return unexpected(DaemonError::forbidden(
                fmt::format("file '{}' is not writable: {}", shown_path, errno_error(err).message())));
        return unexpected(errno_error(err));
    }
    ::close(probe);
    const bool folder_takes_entries = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (st.st_nlink > 1 || !folder_takes_entries) return in_place.write(root, target, content);
    return write_atomically(target, content);
}

// One writer at a time per file, so the change check and the write are one step: of two
// writers holding the same expected hash, the second finds the first one's content.
// A fixed set of locks shared out by path: two files rarely wait for each other, and
// nothing grows with the number of files written.
std::mutex& write_turn_of(const fs::path& target) {
    static std::array<std::mutex, 64> turns;
    return turns[std::hash<std::string>{}(target.string()) % turns.size()];
}

// Whether the entry is there (itself: a link that appeared since it was confined counts).
bool entry_exists(const ConfinedEntry& entry) {
    if (!entry.missing_folders.empty()) return false;
    struct stat st;
    return ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

DaemonError not_a_file(std::string_view path) { return DaemonError::bad_request(fmt::format("not a file: {}", path)); }

// Whether the entry is there as something a write must not replace: a folder, a FIFO, a socket
// or a device.
bool is_other_than_file(const ConfinedEntry& entry) {
    if (!entry.missing_folders.empty()) return false;
    struct stat st;
    return ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISLNK(st.st_mode);
}

// The disk hash of the existing file, read in its confined folder.
Result<std::string> hash_of(const ConfinedEntry& entry, std::string_view shown_path) {
    // Looked at first, then opened without blocking: nothing but a regular file is read.
    UniqueFd fd(open_regular_file_at(entry.folder.get(), entry.name.c_str()));
    if (!fd.valid()) return unexpected(errno == EINVAL ? not_a_file(shown_path) : errno_error(errno));
    return sha256_fd_hex(fd.get());
}

}  // namespace

Result<proto::fs::FileDocument> read_file(const fs::path& root, const std::string& path) {
    // Non-blocking: a FIFO must not hang the read.
    auto file = open_confined_file(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return unexpected(std::move(file).error());
    const int fd = file->get();
    struct stat st;
    if (::fstat(fd, &st) != 0) return unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return unexpected(DaemonError::bad_request(fmt::format("not a file: {}", path)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto too_big = [](std::uint64_t n) {
        return DaemonError::bad_request(fmt::format("file exceeds 12 MB preview limit ({} bytes)", n));
    };
    if (size > kPreviewLimitBytes) return unexpected(too_big(size));
    // Reads to the end, but never past the limit, even when the file grows meanwhile.
    auto read = read_to_end(fd, kPreviewLimitBytes + 1);
    if (!read) return unexpected(std::move(read).error());
    std::string bytes = std::move(*read);
    if (bytes.size() > kPreviewLimitBytes) return unexpected(too_big(bytes.size()));

    proto::fs::FileDocument doc;
    doc.path = path;
    doc.disk_hash = sha256_hex(bytes);
    doc.is_binary = looks_binary(bytes);
    doc.byte_size = size;
    doc.language = detect_language(path);
    if (!doc.is_binary) doc.content = std::move(bytes);
    return doc;
}

VoidResult note_line_within_file(const fs::path& root, std::string_view path, std::uint32_t line) {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty() || line <= 1) return Ok{};
    auto file = open_confined_file(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return Ok{};
    struct stat st;
    if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return Ok{};
    // Counted as it is read: a file too large to show still has lines to note.
    std::uint64_t feeds = 0;
    char last = '\n';
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(file->get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(errno_error(errno));
        if (n == 0) break;
        feeds += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
        last = chunk[static_cast<std::size_t>(n) - 1];
    }
    const std::uint64_t lines = std::max<std::uint64_t>(1, feeds + (last == '\n' ? 0 : 1));
    if (line <= lines) return Ok{};
    return unexpected(DaemonError::bad_request(
        fmt::format("line {} is beyond the end of {} ({} line{})", line, path, lines, lines == 1 ? "" : "s")));
}

Result<std::string> write_file(const fs::path& root, const proto::fs::WriteFileReq& req,
                               const InPlaceWrites& in_place) {
    auto target = confine_entry(root, req.path, EntryUse::Target);
    if (!target) return unexpected(std::move(target).error());
    std::lock_guard turn(write_turn_of(target->path));
    if (target->folder_only || is_other_than_file(*target)) return unexpected(not_a_file(req.path));
    if (req.expected_disk_hash && !req.force && entry_exists(*target)) {
        auto found = hash_of(*target, req.path);
        if (!found) return unexpected(std::move(found).error());
        if (*found != *req.expected_disk_hash)
            return unexpected(DaemonError::conflict(fmt::format("file '{}' changed on disk (expected {}, found {})",
                                                                req.path, *req.expected_disk_hash, *found)));
    }
    if (auto r = create_missing_folders(*target); !r) return unexpected(std::move(r).error());
    if (auto r = write_content(root, *target, req.path, req.content, in_place); !r) {
        remove_made_folders(*target);
        return unexpected(std::move(r).error());
    }
    return sha256_hex(req.content);
}

VoidResult create_entry(const fs::path& root, const proto::fs::CreateEntryReq& req) {
    auto target = confine_entry(root, req.path, EntryUse::Target);
    if (!target) return unexpected(std::move(target).error());
    const auto exists = DaemonError::conflict(fmt::format("entry already exists: {}", req.path));
    if (entry_exists(*target)) return unexpected(exists);
    if (target->folder_only && !req.is_dir) return unexpected(not_a_file(req.path));
    if (auto r = create_missing_folders(*target); !r) return r;
    const int dir = target->folder.get();
    // Exclusive creation: an entry that appeared meanwhile (or a dangling link) is not replaced.
    if (req.is_dir) {
        if (::mkdirat(dir, target->name.c_str(), 0777) != 0)
            return unexpected(errno == EEXIST ? exists : errno_error(errno));
        return Ok{};
    }
    const int fd = ::openat(dir, target->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(errno == EEXIST ? exists : errno_error(errno));
    ::close(fd);
    return Ok{};
}

VoidResult rename_entry(const fs::path& root, const proto::fs::RenameEntryReq& req) {
    auto from = confine_entry(root, req.from_path, EntryUse::Itself);
    if (!from) return unexpected(std::move(from).error());
    auto to = confine_entry(root, req.to_path, EntryUse::Target);
    if (!to) return unexpected(std::move(to).error());
    const auto exists = DaemonError::conflict(fmt::format("destination already exists: {}", req.to_path));
    if (entry_exists(*to)) return unexpected(exists);
    // "mv f.txt d/" needs a folder to move.
    if (to->folder_only) {
        struct stat st;
        if (::fstatat(from->folder.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return unexpected(DaemonError::bad_request(fmt::format("not a folder: {}", req.from_path)));
    }
    if (auto r = create_missing_folders(*to); !r) return r;
    const int from_dir = from->folder.get(), to_dir = to->folder.get();
    const char* from_name = from->name.c_str();
    const char* to_name = to->name.c_str();
    // No replacing: an entry that appeared meanwhile (or a dangling link) is kept.
    if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return unexpected(exists);
        if (errno != EINVAL && errno != ENOSYS) return unexpected(errno_error(errno));
        if (::renameat(from_dir, from_name, to_dir, to_name) != 0) return unexpected(errno_error(errno));
    }
    return Ok{};
}

VoidResult delete_entry(const fs::path& root, const proto::fs::DeleteEntryReq& req, Trash& trash) {
    auto target = confine_entry(root, req.path, EntryUse::Itself);
    if (!target) return unexpected(std::move(target).error());
    return delete_entry_at_with_trash(target->folder.get(), target->name, target->path, req.use_trash, trash);
}

std::string detect_language(std::string_view path) {
    const std::string lower = unicode_lower(path);
    const auto slash = lower.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    struct NameRule {
        std::string_view name, lang;
    };
    static constexpr NameRule names[] = {
        {"makefile", "makefile"},        {"gnumakefile", "makefile"}, {"dockerfile", "dockerfile"},
        {"containerfile", "dockerfile"}, {"cargo.toml", "toml"},      {"pyproject.toml", "toml"},
        {"poetry.lock", "toml"},         {"cmakelists.txt", "cmake"},
    };
    for (const auto& r : names)
        if (name == r.name) return std::string(r.lang);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "plaintext";
    const std::string_view ext = name.substr(dot + 1);
    static constexpr NameRule exts[] = {
        {"c", "c"},
        {"h", "c"},
        {"cc", "cpp"},
        {"cpp", "cpp"},
        {"cxx", "cpp"},
        {"hpp", "cpp"},
        {"css", "css"},
        {"diff", "diff"},
        {"patch", "diff"},
        {"go", "go"},
        {"html", "html"},
        {"htm", "html"},
        {"svg", "html"},
        {"ini", "ini"},
        {"cfg", "ini"},
        {"env", "ini"},
        {"js", "javascript"},
        {"mjs", "javascript"},
        {"cjs", "javascript"},
        {"jsx", "javascript"},
        {"json", "json"},
        {"jsonc", "json"},
        {"md", "markdown"},
        {"mdx", "markdown"},
        {"markdown", "markdown"},
        {"py", "python"},
        {"pyi", "python"},
        {"rs", "rust"},
        {"scss", "scss"},
        {"sh", "shell"},
        {"bash", "shell"},
        {"zsh", "shell"},
        {"sql", "sql"},
        {"swift", "swift"},
        {"toml", "toml"},
        {"ts", "typescript"},
        {"tsx", "typescript"},
        {"mts", "typescript"},
        {"cts", "typescript"},
        {"xml", "xml"},
        {"plist", "xml"},
        {"yaml", "yaml"},
        {"yml", "yaml"},
    };
    for (const auto& r : exts)
        if (ext == r.name) return std::string(r.lang);
    return "plaintext";
}

}  // namespace lurvik::fs_ops
