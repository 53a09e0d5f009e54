#pragma once
// The repository format git records in a repository's configuration (core.repositoryformatversion
// and the extensions beside it), read from the file alone: what libgit2 cannot open is named
// before a workspace on it is registered, rather than taken for a folder without a repository.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lurvik {

// What in the configuration text `text` keeps libgit2 from opening the repository, as git names
// it ("extensions.objectformat = sha256", "repository format version 2"); none when nothing does.
// The extensions are git's only from format version 1 on; before it git ignores them too.
std::optional<std::string> unsupported_repository_format(std::string_view text);

// The same for the repository holding `root`, found as git looks for it; none without one.
std::optional<std::string> unsupported_repository_format_at(const std::filesystem::path& root);

}  // namespace lurvik
