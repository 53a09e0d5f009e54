#pragma once
// The staged changes as one diff: what status lists as staged and what review marks as staged.

#include <string>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

// HEAD's tree (none while HEAD is unborn) against the index, type changes as such and no renames
// looked for (see staged_renames.h); only `paths` (literal, each with all below it) when given.
Result<GitDiff> staged_diff(git_repository* repo, const std::vector<std::string>* paths = nullptr);

}  // namespace lurvik
