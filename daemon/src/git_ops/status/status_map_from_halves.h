#pragma once
// The status map from the two diffs a status is made of, when another reading of the working tree
// already made them: a review against HEAD diffs HEAD's tree against the index and the index
// against the working tree, which is all git's status reads too. So the tree's git columns and the
// list's count need no second walk of a large working tree.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_ops/repository/git_repo.h"
#include "git_ops/status/status_map.h"

namespace lurvik {

// The map read_status_map gives, from `head_to_index` (HEAD's tree against the index, with no
// renames looked for and no type changes asked for) and `index_to_workdir` (the index against the
// working tree in parts that never share a path, untracked files recursed), or none where the two
// cannot vouch for git's answer. `staged_renames` are the pairs (old path, new path) git makes of
// the index's added and deleted paths (see find_staged_renames); `repositories` the untracked
// folders holding a repository that git lists and the working tree's diff left out (nested_repos.h).
std::optional<StatusMap> status_map_from_halves(git_repository* repo, git_diff* head_to_index,
                                                const std::vector<GitDiff>& index_to_workdir,
                                                const std::vector<std::pair<std::string, std::string>>& staged_renames,
                                                const std::vector<std::string>& repositories = {});

}  // namespace lurvik
