#include "fs_ops/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <array>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "fs_ops/safe_path.h"
#include "base/temp_names.h"
#include "base/text_units.h"
#include "base/text_utf8.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

DaemonError errno_error(int err) { return DaemonError::from_errno(err); }

// The confined path of an entry that is acted on itself: when the named entry is a symbolic
// link, the link (in its confined parent folder) rather than what it leads to.
Result<fs::path> resolve_entry_itself(const fs::path& root, const std::string& text) {
    auto resolved = resolve_safe_path(root, text, true);
    if (!resolved && resolved.error().kind() != ErrorKind::NotFound && resolved.error().kind() != ErrorKind::Forbidden)
        return resolved;
    auto entry = resolve_safe_entry_path(root, text);
    struct stat st;
    if (entry && ::lstat(entry->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return entry;
    return resolved;
}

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

std::string temp_name_for(const fs::path& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return atomic_write_temp_name(target.filename().string(), rng());
}

void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `content` next to `target` and renames it into place.
VoidResult write_atomically(const fs::path& target, std::string_view content) {
    const fs::path dir = target.parent_path();
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / temp_name_for(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return unexpected(errno_error(errno));
    }
    if (fd < 0) return unexpected(errno_error(EEXIST));
    auto fail = [&](int err) -> VoidResult {
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(errno_error(err));
    };
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
        // Keeps the owner when we may (running as another user than the file's).
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    if (!write_all(fd, content)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return unexpected(errno_error(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return unexpected(errno_error(err));
    }
    sync_folder(dir);
    return Ok{};
}

// Overwrites an existing file where it is: the same inode, so its other names (hard links),
// owner and extended attributes stay, and no entry of its folder is created.
VoidResult write_in_place(const fs::path& target, std::string_view content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unexpected(errno_error(errno));
    if (!write_all(fd, content) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(errno_error(err));
    }
    if (::close(fd) != 0) return unexpected(errno_error(errno));
    return Ok{};
}

// Writes an existing file the way that keeps what the user set up: a file this process may
// not write is refused, as an in-place write would be (the rename road would replace it
// anyway); a file with several names, or in a folder that takes no new entry, is written in
// place; any other file takes the atomic road.
VoidResult write_content(const fs::path& target, const std::string& shown_path, std::string_view content) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return write_atomically(target, content);
    // The kernel's own answer for this process (root, ACLs and read-only mounts included).
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            return unexpected(
                DaemonError::forbidden(fmt::format("file '{}' is not writable: {}", shown_path, errno_error(err).message())));
        return unexpected(errno_error(err));
    }
    ::close(probe);
    const bool folder_takes_entries = ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (st.st_nlink > 1 || !folder_takes_entries) return write_in_place(target, content);
    return write_atomically(target, content);
}

VoidResult create_parent_folders(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    return Ok{};
}

// One writer at a time per file, so the change check and the write are one step: of two
// writers holding the same expected hash, the second finds the first one's content.
// A fixed set of locks shared out by path: two files rarely wait for each other, and
// nothing grows with the number of files written.
std::mutex& write_turn_of(const fs::path& target) {
    static std::array<std::mutex, 64> turns;
    return turns[std::hash<std::string>{}(target.string()) % turns.size()];
}

bool entry_exists_following_links(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<proto::fs::FileDocument> read_file(const fs::path& root, const std::string& path) {
    auto resolved = resolve_safe_path(root, path, true);
    if (!resolved) return unexpected(std::move(resolved).error());
    struct stat st;
    if (::stat(resolved->c_str(), &st) != 0) return unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return unexpected(DaemonError::bad_request(fmt::format("not a file: {}", path)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto too_big = [](std::uint64_t n) {
        return DaemonError::bad_request(fmt::format("file exceeds 12 MB preview limit ({} bytes)", n));
    };
    if (size > kPreviewLimitBytes) return unexpected(too_big(size));
    // Non-blocking: a FIFO swapped in after the check must not hang the read.
    const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(errno_error(errno));
    // Reads to the end, but never past the limit, even when the file grows meanwhile.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (bytes.size() > kPreviewLimitBytes) break;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPreviewLimitBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return unexpected(errno_error(err));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kPreviewLimitBytes) return unexpected(too_big(got));
    bytes.resize(got);

    proto::fs::FileDocument doc;
    doc.path = path;
    doc.disk_hash = sha256_hex(bytes);
    doc.is_binary = looks_binary(bytes);
    doc.byte_size = size;
    doc.language = detect_language(path);
    if (!doc.is_binary) doc.content = std::move(bytes);
    return doc;
}

Result<std::string> write_file(const fs::path& root, const proto::fs::WriteFileReq& req) {
    auto resolved = resolve_safe_path(root, req.path, false);
    if (!resolved) return unexpected(std::move(resolved).error());
    const fs::path& target = *resolved;
    std::lock_guard turn(write_turn_of(target));
    if (req.expected_disk_hash && !req.force && entry_exists_following_links(target)) {
        auto found = sha256_file_hex(target);
        if (!found) return unexpected(std::move(found).error());
        if (*found != *req.expected_disk_hash)
            return unexpected(DaemonError::conflict(fmt::format("file '{}' changed on disk (expected {}, found {})",
                                                                req.path, *req.expected_disk_hash, *found)));
    }
    if (auto r = create_parent_folders(target); !r) return unexpected(std::move(r).error());
    if (auto r = write_content(target, req.path, req.content); !r) return unexpected(std::move(r).error());
    return sha256_hex(req.content);
}

VoidResult create_entry(const fs::path& root, const proto::fs::CreateEntryReq& req) {
    auto resolved = resolve_safe_path(root, req.path, false);
    if (!resolved) return unexpected(std::move(resolved).error());
    const fs::path& target = *resolved;
    const auto exists = DaemonError::conflict(fmt::format("entry already exists: {}", req.path));
    if (entry_exists_following_links(target)) return unexpected(exists);
    if (req.is_dir) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return unexpected(DaemonError::from_error_code(ec));
        return Ok{};
    }
    if (auto r = create_parent_folders(target); !r) return r;
    // Exclusive creation: an entry that appeared meanwhile (or a dangling link) is not replaced.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return unexpected(errno == EEXIST ? exists : errno_error(errno));
    ::close(fd);
    return Ok{};
}

VoidResult rename_entry(const fs::path& root, const proto::fs::RenameEntryReq& req) {
    auto from = resolve_entry_itself(root, req.from_path);
    if (!from) return unexpected(std::move(from).error());
    auto to = resolve_safe_path(root, req.to_path, false);
    if (!to) return unexpected(std::move(to).error());
    const auto exists = DaemonError::conflict(fmt::format("destination already exists: {}", req.to_path));
    if (entry_exists_following_links(*to)) return unexpected(exists);
    if (auto r = create_parent_folders(*to); !r) return r;
    // No replacing: an entry that appeared meanwhile (or a dangling link) is kept.
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return unexpected(exists);
        if (errno != EINVAL && errno != ENOSYS) return unexpected(errno_error(errno));
        if (::rename(from->c_str(), to->c_str()) != 0) return unexpected(errno_error(errno));
    }
    return Ok{};
}

VoidResult delete_entry(const fs::path& root, const proto::fs::DeleteEntryReq& req, Trash& trash) {
    auto target = resolve_entry_itself(root, req.path);
    if (!target) return unexpected(std::move(target).error());
    return delete_path_with_trash(*target, req.use_trash, trash);
}

std::string detect_language(std::string_view path) {
    const std::string lower = unicode_lower(path);
    const auto slash = lower.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    struct NameRule { std::string_view name, lang; };
    static constexpr NameRule names[] = {
        {"makefile", "makefile"},     {"gnumakefile", "makefile"}, {"dockerfile", "dockerfile"},
        {"containerfile", "dockerfile"}, {"cargo.toml", "toml"}, {"pyproject.toml", "toml"},
        {"poetry.lock", "toml"},      {"cmakelists.txt", "cmake"},
    };
    for (const auto& r : names)
        if (name == r.name) return std::string(r.lang);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "plaintext";
    const std::string_view ext = name.substr(dot + 1);
    static constexpr NameRule exts[] = {
        {"c", "c"},          {"h", "c"},           {"cc", "cpp"},         {"cpp", "cpp"},        {"cxx", "cpp"},
        {"hpp", "cpp"},      {"css", "css"},       {"diff", "diff"},      {"patch", "diff"},     {"go", "go"},
        {"html", "html"},    {"htm", "html"},      {"svg", "html"},       {"ini", "ini"},        {"cfg", "ini"},
        {"env", "ini"},      {"js", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"}, {"jsx", "javascript"},
        {"json", "json"},    {"jsonc", "json"},    {"md", "markdown"},    {"mdx", "markdown"},   {"markdown", "markdown"},
        {"py", "python"},    {"pyi", "python"},    {"rs", "rust"},        {"scss", "scss"},      {"sh", "shell"},
        {"bash", "shell"},   {"zsh", "shell"},     {"sql", "sql"},        {"swift", "swift"},    {"toml", "toml"},
        {"ts", "typescript"}, {"tsx", "typescript"}, {"mts", "typescript"}, {"cts", "typescript"}, {"xml", "xml"},
        {"plist", "xml"},    {"yaml", "yaml"},     {"yml", "yaml"},
    };
    for (const auto& r : exts)
        if (ext == r.name) return std::string(r.lang);
    return "plaintext";
}

}  // namespace lurvik::fs_ops
