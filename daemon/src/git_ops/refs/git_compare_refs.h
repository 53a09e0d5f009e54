#pragma once
// What a review can be compared against: the working tree against HEAD, the previous
// commit, and the repository's branches with the usual main lines first.

#include <git2.h>

#include <filesystem>
#include <vector>

#include "error/error.h"
#include "protocol/git.h"

namespace lurvik {

// At most this many branch rows follow the HEAD rows.
inline constexpr std::size_t kMaxCompareBranchRows = 38;

// No repository at or above `root` gives the empty list; branches that cannot be listed are
// the error (git's reason), never a list without them.
Result<std::vector<proto::git::GitRefOption>> list_compare_refs(const std::filesystem::path& root);
Result<std::vector<proto::git::GitRefOption>> list_compare_refs(git_repository* repo);

}  // namespace lurvik
