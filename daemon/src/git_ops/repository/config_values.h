#pragma once
// One value of the repository's configuration as text, as git reads it (the last one set wins).

#include <git2.h>

#include <optional>
#include <string>

namespace lurvik {

// `name` in `config`; none when it is not set (or libgit2 cannot read it as text).
std::optional<std::string> config_string(git_config* config, const char* name);

// `name` in a snapshot of `repo`'s configuration; none when it is not set or cannot be read.
std::optional<std::string> repo_config_string(git_repository* repo, const char* name);

}  // namespace lurvik
