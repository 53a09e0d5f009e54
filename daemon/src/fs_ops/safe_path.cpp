#include "fs_ops/safe_path.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/text_utf8.h"

namespace lurvik {
namespace {

// Same bound as the kernel's, so a loop is refused rather than walked forever.
constexpr int kMaxLinkHops = 40;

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

std::string canonical_root_error(int err) {
    return fmt::format("workspace root missing: {}", DaemonError::from_errno(err).message());
}

}  // namespace

bool path_within(std::string_view root, std::string_view path) {
    if (root == "/") return path.starts_with('/');
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view path_text,
                                                bool must_exist) {
    // Text steps first: they touch no file system.
    std::string_view rest = trim_white_space(path_text);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return unexpected(DaemonError::bad_request("path cannot be empty"));
    std::deque<std::string> relative;
    for (auto& c : split_components(rest)) {
        if (c == ".") continue;
        if (c == "..")
            return unexpected(
                DaemonError::forbidden(fmt::format("invalid path traversal component in '{}'", path_text)));
        relative.push_back(std::move(c));
    }
    if (relative.empty()) return unexpected(DaemonError::bad_request("path cannot be empty"));

    char* canon = ::realpath(root.c_str(), nullptr);
    if (canon == nullptr) return unexpected(DaemonError::not_found(canonical_root_error(errno)));
    const std::string canonical_root(canon);
    std::free(canon);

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
            return unexpected(
                DaemonError::forbidden(fmt::format("target path escapes workspace root: {}", path_text)));
        return unexpected(DaemonError::from_errno(walker.failure == WalkFailure::Loop ? ELOOP : walker.io_errno));
    }
    const std::string full = end.full();
    if (!path_within(canonical_root, full))
        return unexpected(DaemonError::forbidden(fmt::format("target path escapes workspace root: {}", path_text)));
    return std::filesystem::path(full);
}

}  // namespace lurvik
