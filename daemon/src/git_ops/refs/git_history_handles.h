#pragma once
// Owning handles for the libgit2 objects that history reading uses beyond the common ones.

#include <git2.h>

#include "git_ops/repository/git_repo.h"

namespace lurvik {

using GitRevwalk = GitHandle<git_revwalk, git_revwalk_free>;
using GitBranchIterator = GitHandle<git_branch_iterator, git_branch_iterator_free>;
using GitTag = GitHandle<git_tag, git_tag_free>;

}  // namespace lurvik
