/*
 * Turns status.showUntrackedFiles into a filter, asked path by path while a status is read or
 * applied afterwards by erasing untracked rows.
 */
#include "git_ops/status/untracked_listing.h"

#include "git_ops/repository/config_values.h"

#include <algorithm>
#include <string_view>

#include <memory>

namespace lurvik {

using proto::git::GitFileStatus;

// An unset value counts as listing them; only "no" turns it off.
bool status_lists_untracked(git_repository* repo) {
    return repo_config_string(repo, "status.showUntrackedFiles") != "no";
}

// With listing off the aliases stay unread, as lists() then answers false before asking them.
UntrackedListing UntrackedListing::of(git_repository* repo, git_index* index) {
    UntrackedListing out;
    out.any_ = status_lists_untracked(repo);
    if (out.any_) out.aliases_ = CaseAliases::of(repo, index);
    return out;
}

// Goes by status, not path; the rows left keep their order.
void leave_out_untracked(std::vector<proto::git::GitChangedFile>& rows) {
    std::erase_if(rows, [](const auto& row) { return row.status == GitFileStatus::Untracked; });
}

void leave_out_untracked(ReviewChanges& changes) {
    std::erase_if(changes, [](const ReviewChange& c) { return c.status == GitFileStatus::Untracked; });
}

}  // namespace lurvik
