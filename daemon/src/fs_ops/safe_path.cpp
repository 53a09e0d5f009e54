#include "fs_ops/safe_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lurvik::fs_ops {
namespace {

// Same bound as the kernel's, so a loop is refused rather than walked forever.
constexpr int kMaxLinkHops = 40;

std::string join(const std::string& dir, const std::string& name) {
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

std::string parent_of(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return dir.substr(0, slash);
}

// Where a walk ended: `real` is a symlink-free absolute path to an existing entry,
// `missing` the components below it that do not exist (empty when all exist).
struct WalkEnd {
    std::string real;
    std::vector<std::string> missing;

    std::string full() const {
        std::string p = real;
        for (const auto& m : missing) p = join(p, m);
        return p;
    }
};

enum class WalkFailure { Escapes, Loop, Io };

struct Walker {
    const std::string& root;
    int hops = 0;
    WalkFailure failure = WalkFailure::Io;
    bool escaped_while_dangling = false;
    int io_errno = 0;

    // Walks `components` from `start` without following any link blindly: a link's
    // target is walked by itself and must end inside the root before the walk goes on.
    bool walk(std::string start, std::deque<std::string> components, WalkEnd& end) {
        end.real = std::move(start);
        end.missing.clear();
        while (!components.empty()) {
            std::string name = std::move(components.front());
            components.pop_front();
            if (name == ".") continue;
            if (name == "..") {
                if (!end.missing.empty()) end.missing.pop_back();
                else end.real = parent_of(end.real);
                continue;
            }
            if (!end.missing.empty()) {
                end.missing.push_back(std::move(name));
                continue;
            }
            const std::string next = join(end.real, name);
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) {
                    end.missing.push_back(std::move(name));
                    continue;
                }
                io_errno = errno;
                failure = WalkFailure::Io;
                return false;
            }
            if (!S_ISLNK(st.st_mode)) {
                end.real = next;
                continue;
            }
            if (++hops > kMaxLinkHops) {
                failure = WalkFailure::Loop;
                return false;
            }
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 && errno == EINVAL) {
                // No link any more (swapped back meanwhile): the component is looked at again.
                components.push_front(std::move(name));
                continue;
            }
            if (n < 0) {
                io_errno = errno;
                failure = WalkFailure::Io;
                return false;
            }
            target.resize(static_cast<std::size_t>(n));
            const auto parts = split_components(target);
            WalkEnd link_end;
            if (!walk(target.starts_with('/') ? std::string("/") : end.real,
                      std::deque<std::string>(parts.begin(), parts.end()), link_end))
                return false;
            if (!path_within(root, link_end.full())) {
                failure = WalkFailure::Escapes;
                escaped_while_dangling = !link_end.missing.empty();
                return false;
            }
            end = std::move(link_end);
        }
        return true;
    }
};

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens `relative` beneath `dir_fd` in one system call: the kernel resolves every link on
// the way but refuses any step ("..", an absolute link, a link's target) that leaves the
// folder, so nothing can be swapped between the check and the open. glibc 2.36 has no
// wrapper for openat2, hence the raw system call.
int open_beneath_fd(int dir_fd, const std::string& relative, std::uint64_t flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd;
}

// The absolute path the kernel holds for an open descriptor (links resolved), when that path
// still leads to the descriptor's file. A file renamed over or removed since it was opened
// reads back as "<path> (deleted)" or under its new name: none then.
std::optional<std::string> path_of_fd(int fd) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(buf.c_str(), &named) != 0) return std::nullopt;
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
    return buf;
}

std::string joined(const std::deque<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// The resolution by the kernel beneath the root: the result when the kernel settled it,
// none when the walk must decide (openat2 missing or blocked, /proc absent, a refusal whose
// exact message only the walk knows, an absolute link that RESOLVE_BENEATH never follows,
// or a dangling link in the place of the entry to be created).
std::optional<WalkEnd> resolve_with_kernel(const std::string& canonical_root, const std::deque<std::string>& parts,
                                           bool must_exist) {
    Fd root_fd(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0) return std::nullopt;
    constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The longest leading part of the path that exists (all of it when the entry must).
    int fresh_looks = 0;
    for (std::size_t count = parts.size();; --count) {
        Fd fd(count == 0 ? ::dup(root_fd.get())
                         : open_beneath_fd(root_fd.get(), joined(parts, count), O_PATH | O_CLOEXEC, kResolve));
        if (fd.get() < 0) {
            if (must_exist || count == 0 || (errno != ENOENT && errno != ENOTDIR)) return std::nullopt;
            continue;
        }
        auto real = path_of_fd(fd.get());
        if (!real && ++fresh_looks < 3) {
            // Replaced meanwhile (an editor saving it): the same part only needs a fresh look.
            ++count;
            continue;
        }
        if (!real || !path_within(canonical_root, *real)) return std::nullopt;
        WalkEnd end{*real, {}};
        if (count < parts.size()) {
            // A link to nothing would be followed by whoever creates the entry: the walk judges
            // where it leads.
            struct stat st {};
            if (::fstatat(fd.get(), parts[count].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
            end.missing.assign(parts.begin() + static_cast<std::ptrdiff_t>(count), parts.end());
        }
        return end;
    }
}

std::string canonical_root_error(int err) {
    return fmt::format("workspace root missing: {}", DaemonError::from_errno(err).message());
}

// The text steps of the confinement, which touch no file system: the path's components ("."
// left out), refused when empty, holding a NUL or "..", or absolute.
Result<std::deque<std::string>> relative_components(std::string_view path_text) {
    if (auto nul = refuse_nul_in_path(path_text); !nul) return unexpected(std::move(nul).error());
    std::deque<std::string> relative;
    for (auto& c : path_text_components(path_text)) {
        if (c == "..")
            return unexpected(
                DaemonError::forbidden(fmt::format("invalid path traversal component in '{}'", path_text)));
        relative.push_back(std::move(c));
    }
    if (relative.empty()) return unexpected(DaemonError::bad_request("path cannot be empty"));
    // "/x" names a file of the host, never the workspace's "x": taking it for that would act on
    // another file than the one named.
    if (path_text.starts_with('/'))
        return unexpected(DaemonError::forbidden(fmt::format("absolute path outside the workspace: {}", path_text)));
    return relative;
}

Result<std::string> canonical_root_of(const std::filesystem::path& root) {
    char* canon = ::realpath(root.c_str(), nullptr);
    if (canon == nullptr) return unexpected(DaemonError::not_found(canonical_root_error(errno)));
    std::string out(canon);
    std::free(canon);
    return out;
}

}  // namespace

Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view path_text,
                                                bool must_exist) {
    auto components = relative_components(path_text);
    if (!components) return unexpected(std::move(components).error());
    std::deque<std::string> relative = std::move(*components);
    auto canonical = canonical_root_of(root);
    if (!canonical) return unexpected(std::move(canonical).error());
    const std::string canonical_root = std::move(*canonical);

    if (auto settled = resolve_with_kernel(canonical_root, relative, must_exist))
        return std::filesystem::path(settled->full());
    Walker walker{canonical_root};
    WalkEnd end;
    const bool ok = walker.walk(canonical_root, std::move(relative), end);
    if (must_exist) {
        if (!ok) {
            // A link to nothing cannot be opened, wherever it points: report it missing.
            if (walker.failure == WalkFailure::Escapes && !walker.escaped_while_dangling)
                return unexpected(DaemonError::forbidden(fmt::format("path escapes workspace root: {}", path_text)));
            return unexpected(DaemonError::not_found(fmt::format("path not found: {}", path_text)));
        }
        if (!end.missing.empty())
            return unexpected(DaemonError::not_found(fmt::format("path not found: {}", path_text)));
        if (!path_within(canonical_root, end.real))
            return unexpected(DaemonError::forbidden(fmt::format("path escapes workspace root: {}", path_text)));
        return std::filesystem::path(end.real);
    }
    if (!ok) {
        if (walker.failure == WalkFailure::Escapes)
            return unexpected(DaemonError::forbidden(fmt::format("target path escapes workspace root: {}", path_text)));
        return unexpected(DaemonError::from_errno(walker.failure == WalkFailure::Loop ? ELOOP : walker.io_errno));
    }
    const std::string full = end.full();
    if (!path_within(canonical_root, full))
        return unexpected(DaemonError::forbidden(fmt::format("target path escapes workspace root: {}", path_text)));
    return std::filesystem::path(full);
}

Result<std::filesystem::path> resolve_safe_entry_path(const std::filesystem::path& root, std::string_view path_text) {
    auto components = relative_components(path_text);
    if (!components) return unexpected(std::move(components).error());
    const std::string name = components->back();
    components->pop_back();
    std::filesystem::path parent;
    if (components->empty()) {
        auto canonical = canonical_root_of(root);
        if (!canonical) return unexpected(std::move(canonical).error());
        parent = std::move(*canonical);
    } else {
        std::string parent_text;
        for (const auto& c : *components) parent_text += (parent_text.empty() ? "" : "/") + c;
        auto confined = resolve_safe_path(root, parent_text, /*must_exist=*/false);
        if (!confined) {
            // Refusals name the path the client sent, not its folder.
            if (confined.error().kind() == ErrorKind::Forbidden)
                return unexpected(
                    DaemonError::forbidden(fmt::format("target path escapes workspace root: {}", path_text)));
            return unexpected(std::move(confined).error());
        }
        parent = std::move(*confined);
    }
    return parent / name;
}

VoidResult check_path_text(std::string_view path_text) {
    auto components = relative_components(path_text);
    if (!components) return unexpected(std::move(components).error());
    return Ok{};
}

bool names_a_folder_only(std::string_view path_text) {
    const auto last = path_text.find_last_not_of('/');
    return last != std::string_view::npos && last + 1 < path_text.size();
}

bool is_git_folder_name(std::string_view name) {
    if (name.size() != 4 || name[0] != '.') return false;
    // git refuses ".git" in any case, whatever the file system's.
    return (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' && (name[3] | 0x20) == 't';
}

VoidResult refuse_git_folder(std::string_view path_text, const std::vector<std::string>& components) {
    for (const auto& c : components)
        if (is_git_folder_name(c))
            return unexpected(DaemonError::forbidden(
                fmt::format("the repository's git folder is not a workspace file: {}", path_text)));
    return Ok{};
}

std::vector<std::string> path_text_components(std::string_view path_text) {
    // White space is part of a name: " a" and "a" are two files.
    std::string_view rest = path_text;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::vector<std::string> out;
    for (auto& c : split_components(rest))
        if (c != ".") out.push_back(std::move(c));
    return out;
}

std::string normalise_path_text(std::string_view path_text) {
    std::string out;
    for (const auto& c : path_text_components(path_text)) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

std::vector<std::string> split_components(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace lurvik::fs_ops
