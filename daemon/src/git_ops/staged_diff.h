#pragma once
// The staged changes as one diff: what status lists as staged and what review marks as staged.

#include "error/error.h"
#include "git_ops/git_repo.h"

namespace lurvik {

// HEAD's tree (none while HEAD is unborn) against the index, renames found.
Result<GitDiff> staged_diff(git_repository* repo);

}  // namespace lurvik
