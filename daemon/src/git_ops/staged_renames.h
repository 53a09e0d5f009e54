#pragma once
// The staged renames git pairs between HEAD and the index. libgit2's search tries a limited number
// of sources per new file, exact copies included, and takes a type change for a deletion; git pairs
// every exact rename first, whatever their number, keeps its limit for similar contents, and
// leaves a type change whole. The status, its map, the review's staged paths and unstaging all
// pair from here.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git_ops/git_repo.h"

namespace lurvik {

// A path deleted from or added to the index against HEAD: one end of a rename.
struct RenameEnd {
    std::string path;
    git_oid id{};
    std::uint32_t mode = 0;
};
// In path order.
struct RenameEnds {
    std::vector<RenameEnd> deleted;
    std::vector<RenameEnd> added;
};
// A delta of HEAD's tree against the index added to the ends when it deletes or adds a path.
void add_rename_end(RenameEnds& ends, const git_diff_delta* delta);
// The deleted and added deltas of a diff of HEAD's tree against the index.
RenameEnds rename_ends(git_diff* head_to_index);

struct StagedRenames {
    // (old path, new path); the first `exact` pairs keep their blob.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t exact = 0;
    // HEAD's tree against the index over the ends no exact pair took, similar renames found: the
    // rows of those paths. None when nothing was left to search.
    std::optional<GitDiff> similar;
};

// Every exact rename among `ends` (the same blob; links only with links; of several sources, one
// of the same file name first, then the first in path order), then similar ones among the rest.
Result<StagedRenames> find_staged_renames(git_repository* repo, const RenameEnds& ends);

}  // namespace lurvik
