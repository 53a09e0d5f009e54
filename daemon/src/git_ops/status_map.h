#pragma once
// The tree's git columns: each path git's status lists, with its one status.

#include <string>
#include <unordered_map>

#include "protocol/git.h"

namespace lurvik {

// Path in the working tree (repository-relative, as libgit2 reports it) to status, as `git status`
// gives it.
using StatusMap = std::unordered_map<std::string, proto::git::GitFileStatus>;

}  // namespace lurvik
