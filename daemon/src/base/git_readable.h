#pragma once
// Whether git may be handed a file it opens by name. libgit2 opens its own files (config,
// HEAD, ignore and attributes files, ...) with a plain blocking open: a named pipe there hangs
// the caller until someone writes to it, and a device or a huge file is read whole. So before
// git is asked anything, each such file must be a regular file of sane size, the null device, or absent.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lurvik {

// What git itself accepts of an ignore or attributes file (it skips larger ones); also the
// bound for the other small text files git reads whole (config, HEAD, gitdir pointers).
inline constexpr std::uint64_t kGitTextFileLimit = 100ull << 20;

// The files git reads in every folder of a work tree: ".gitignore" and ".gitattributes".
bool is_git_rule_file_name(std::string_view name);

// Why git must not open an entry of this kind and size: "a named pipe", "a socket", "a
// character device", "a block device", or "larger than 100 MB" for a regular file past
// `limit` (0: no bound); none for a regular file within it, for a folder (git skips those) and
// for the null device (empty, as git reads it).
std::optional<std::string> git_unreadable_reason(const struct stat& st, std::uint64_t limit);

// The same for the entry at `path`, links followed (as git follows them); none when nothing
// is there, a link leads nowhere, or it cannot be looked at (git's own open fails then too).
std::optional<std::string> git_unreadable_reason(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace lurvik
