#include "base/git_readable.h"

#include <sys/sysmacros.h>

#include <fmt/format.h>

namespace lurvik {

namespace {

// Reads as empty and takes every write at once: git reads core.excludesFile=/dev/null as no
// rules at all. Known by its device number, so a link to it is one too.
bool is_null_device(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

}  // namespace

bool is_git_rule_file_name(std::string_view name) { return name == ".gitignore" || name == ".gitattributes"; }

std::optional<std::string> git_unreadable_reason(const struct stat& st, std::uint64_t limit) {
    if (S_ISREG(st.st_mode)) {
        if (limit != 0 && static_cast<std::uint64_t>(st.st_size) > limit)
            return fmt::format("larger than {} MB", limit >> 20);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISFIFO(st.st_mode)) return std::string("a named pipe");
    if (S_ISSOCK(st.st_mode)) return std::string("a socket");
    if (S_ISCHR(st.st_mode)) {
        if (is_null_device(st)) return std::nullopt;
        return std::string("a character device");
    }
    if (S_ISBLK(st.st_mode)) return std::string("a block device");
    return std::string("not a regular file");
}

std::optional<std::string> git_unreadable_reason(const std::filesystem::path& path, std::uint64_t limit) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return git_unreadable_reason(st, limit);
}

}  // namespace lurvik
