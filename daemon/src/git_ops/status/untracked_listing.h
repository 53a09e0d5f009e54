#pragma once
// Whether git's status lists untracked files: status.showUntrackedFiles "no" (what `-uno` asks)
// lists none, in the rows, the map and the overview alike. "normal" and "all" list them; the rows
// here list each file as "all" does, where "normal" shows a new folder as one row: each row is a
// file to review and stage, and a folder has no diff of its own.

#include <vector>

#include "git_ops/repository/git_repo.h"
#include "git_ops/status/review_changes.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

bool status_lists_untracked(git_repository* repo);

// What is left once the untracked files are taken out: a staged deletion beside an untracked
// file at its path stays, as the deletion alone.
void leave_out_untracked(std::vector<proto::git::GitChangedFile>& rows);
void leave_out_untracked(StatusMap& map);
void leave_out_untracked(ReviewChanges& changes);

}  // namespace lurvik
