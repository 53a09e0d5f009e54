#include "base/git_readable.h"

#include <fmt/format.h>

namespace lurvik {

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
    if (S_ISCHR(st.st_mode)) return std::string("a character device");
    if (S_ISBLK(st.st_mode)) return std::string("a block device");
    return std::string("not a regular file");
}

std::optional<std::string> git_unreadable_reason(const std::filesystem::path& path, std::uint64_t limit) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return git_unreadable_reason(st, limit);
}

}  // namespace lurvik
