#pragma once
// One value of the repository's configuration, as git reads it (the last one set wins, includes
// followed): as text or as a boolean.

#include <git2.h>

#include <optional>
#include <string>

namespace lurvik {

// `name` in `config`; none when it is not set (or libgit2 cannot read it as text).
std::optional<std::string> config_string(git_config* config, const char* name);

// `name` in a snapshot of `repo`'s configuration; none when it is not set or cannot be read.
std::optional<std::string> repo_config_string(git_repository* repo, const char* name);

// A value read as a boolean as git reads one: true/yes/on and false/no/off in any case, an
// integer (true unless 0), an empty value false and a key given with no value (null) true; none
// for anything else.
std::optional<bool> config_value_bool(const char* value);

// `name` in `config` as a boolean; none when it is not set or is no boolean.
std::optional<bool> config_bool(git_config* config, const char* name);

// `name` in a snapshot of `repo`'s configuration as a boolean; none when it is not set, is no
// boolean or cannot be read.
std::optional<bool> repo_config_bool(git_repository* repo, const char* name);

}  // namespace lurvik
