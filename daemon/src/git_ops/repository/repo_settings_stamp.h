#pragma once
// The stat data of the configuration files a repository reads (its own, its worktree's, the
// user's and the system's): equal stamps mean its settings are the same. libgit2 takes some of
// them only as a repository is opened (the excludes file core.excludesFile names), so a
// repository kept open is opened again once its stamp moved, and answers kept from it are
// computed again.

#include <string>

#include "git_ops/repository/git_repo.h"

namespace lurvik {

std::string repo_settings_stamp(git_repository* repo);

}  // namespace lurvik
