#pragma once
// Marking hunks reviewed or not, answered with the overview after the marks.

#include <filesystem>
#include <string_view>

#include "error/error.h"
#include "git_ops/status/review_changes.h"
#include "protocol/review.h"

namespace lurvik {

class ReviewStore;

// The mark route's work on the current changes: the marks (a target without hashes takes the
// hashes of its file's entry), then the overview after them, which is returned.
Result<proto::review::ReviewOverview> mark_reviewed_in(ReviewStore& store, std::string_view workspace_id,
                                                       const ReviewChanges& changes,
                                                       const proto::review::MarkReviewedReq& req);
// The same on changes collected from a freshly opened repository.
Result<proto::review::ReviewOverview> mark_reviewed_and_recompute(ReviewStore& store, std::string_view workspace_id,
                                                                  const std::filesystem::path& root,
                                                                  const proto::review::MarkReviewedReq& req);

}  // namespace lurvik
