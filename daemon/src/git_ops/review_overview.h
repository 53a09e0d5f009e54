#pragma once
// The review overview: what changed in a workspace since a baseline, cut into hunk
// identities, with how much of it is marked reviewed, per file and per module.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "protocol/git.h"
#include "protocol/review.h"

namespace lurvik {

class ReviewStore;

// The baseline tree against the working tree with the index, untracked files included.
// No repository gives the empty overview; an unresolvable baseline compares against
// the empty tree. Marks are read for the baseline text exactly as passed.
Result<proto::review::ReviewOverview> compute_review_overview(const ReviewStore& store, std::string_view workspace_id,
                                                              const std::filesystem::path& root,
                                                              std::string_view baseline);

// The mark route's work: the overview before, the marks (a target without hashes takes the
// hashes of its file's entry in that overview), and the overview after, which is returned.
Result<proto::review::ReviewOverview> mark_reviewed_and_recompute(ReviewStore& store, std::string_view workspace_id,
                                                                  const std::filesystem::path& root,
                                                                  const proto::review::MarkReviewedReq& req);

// File path to its number of unreviewed hunks against "HEAD" (files with at least one);
// never fails: any failure gives an empty map.
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewStore& store,
                                                                   std::string_view workspace_id,
                                                                   const std::filesystem::path& root);

// "(root)" for a top-level file, else the first one or two folders.
std::string derive_module_path(std::string_view path);
proto::review::FileCategory classify_file_category(std::string_view path);
// The module's flags, each once, in declaration order.
std::vector<proto::review::RiskFlag> aggregate_risk_flags(const std::vector<proto::git::GitChangedFile>& files,
                                                          std::uint64_t additions, std::uint64_t deletions);

}  // namespace lurvik
