#pragma once
// Whether git's status lists untracked files: status.showUntrackedFiles "no" (what `-uno` asks)
// lists none, in the rows, the map and the overview alike. "normal" and "all" list them; the rows
// here list each file as "all" does, where "normal" shows a new folder as one row: each row is a
// file to review and stage, and a folder has no diff of its own.

#include <string_view>
#include <vector>

#include "git_ops/repository/case_aliases.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/status/review_changes.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

bool status_lists_untracked(git_repository* repo);

// Which untracked files git's status lists: none where it lists none, and never one it takes for a
// tracked path (case_aliases.h). Every reading of the status map asks it of what libgit2 gives
// untracked, as the rows' reading leaves those out.
class UntrackedListing {
public:
    static UntrackedListing of(git_repository* repo, git_index* index);
    bool lists(std::string_view path) const { return any_ && !aliases_.hides(path); }

private:
    bool any_ = true;
    CaseAliases aliases_;
};

// What is left once the untracked files are taken out: a staged deletion beside an untracked
// file at its path stays, as the deletion alone.
void leave_out_untracked(std::vector<proto::git::GitChangedFile>& rows);
void leave_out_untracked(ReviewChanges& changes);

}  // namespace lurvik
