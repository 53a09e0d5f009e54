#pragma once
// The review overview made from changes and marks: per file review state, totals, and the
// modules with their risk flags. Knows no git and no store.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git_ops/status/review_changes.h"
#include "protocol/git.h"
#include "protocol/review.h"

namespace lurvik {

// Reviewed hunk hashes by file path, as the review store gives them for one baseline.
using ReviewMarks = std::unordered_map<std::string, std::unordered_set<std::string>>;

// The overview of the changes with the marks applied: per file review state, totals, and the
// modules in ascending order with their flags.
proto::review::ReviewOverview summarize_review(std::string_view baseline, const ReviewChanges& changes,
                                               const ReviewMarks& marks);

// File path to its number of unreviewed hunks (files with at least one), as the overview of the
// same changes and marks counts them, without making the overview.
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewChanges& changes,
                                                                   const ReviewMarks& marks);

// "(root)" for a top-level file, else the first one or two folders.
std::string derive_module_path(std::string_view path);
proto::review::FileCategory classify_file_category(std::string_view path);
// The module's flags, each once, in declaration order.
std::vector<proto::review::RiskFlag> aggregate_risk_flags(const std::vector<proto::git::GitChangedFile>& files,
                                                          std::uint64_t additions, std::uint64_t deletions);

}  // namespace lurvik
