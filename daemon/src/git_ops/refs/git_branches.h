#pragma once
// Walking a repository's branches in libgit2's order, skipping entries it cannot read.

#include <git2.h>

#include <functional>

#include "error/error.h"

namespace lurvik {

// Calls `fn` for every branch of `type` (GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE or
// GIT_BRANCH_ALL); the reference is only valid during the call. An entry that cannot be
// read is skipped (git warns of a broken ref and goes on); branches that cannot be listed at
// all (a junk line in packed-refs, which git refuses too) are the error, never an empty list.
VoidResult for_each_branch(git_repository* repo, git_branch_t type,
                           const std::function<void(git_reference* ref, git_branch_t kind)>& fn);

}  // namespace lurvik
