#pragma once
// The renames git pairs between two sides (HEAD and the index for the staged ones, a commit and
// its parent), paired as git pairs them: every exact
// rename first (the same blob; of several sources, one of the same file name among the first 100
// not yet taken, else the first of them), then a deleted and an added file of a file name unique
// among both that are at least 75 % alike, then, unless the sources and destinations left exceed
// git's rename limit squared, the most alike pairs of at least 50 %. A type change stays whole, and
// only regular files are weighed for likeness. The status, its map, the review's staged paths and
// unstaging all pair from here.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

// A path deleted or added (from HEAD to the index, from a parent to its commit): one end of a
// rename.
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
// A delta added to the ends when it deletes or adds a path.
void add_rename_end(RenameEnds& ends, const git_diff_delta* delta);
// The deleted and added deltas of a diff of stored sides (type changes kept whole).
RenameEnds rename_ends(git_diff* head_to_index);

struct StagedRenames {
    // (old path, new path); the first `exact` pairs keep their blob.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t exact = 0;
};

// The renames among `ends`, as git pairs them: similar contents searched only while sources times
// destinations left are at most `limit` squared (0: always).
Result<StagedRenames> find_renames(git_repository* repo, const RenameEnds& ends, int limit);

// The staged renames among `ends`, within the limit git's status reads; none when git's status
// pairs none (status_pairs_renames).
Result<StagedRenames> find_staged_renames(git_repository* repo, const RenameEnds& ends);

// Whether git's status pairs renames, staged ones and files moved onto a path marked with
// `git add -N` alike: status.renames when set, else diff.renames, else yes.
bool status_pairs_renames(git_repository* repo);
// Whether git's diff, show and log pair renames: diff.renames, else yes.
bool diff_pairs_renames(git_repository* repo);

// The limit git's status sets on the search for similar contents: status.renameLimit, else the
// first diff.renameLimit read, else 1,000; 0 sets none.
int staged_rename_limit(git_repository* repo);

// The limit git's diff, show and log set: the last diff.renameLimit read, else 1,000; 0 (or below)
// sets none.
int diff_rename_limit(git_repository* repo);

}  // namespace lurvik
