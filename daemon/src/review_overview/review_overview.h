#pragma once
// The review overview of a workspace: what changed since a baseline (git_ops) with the marks
// stored for it (review/), per file and per module.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/error.h"
#include "git_ops/status/review_changes.h"
#include "protocol/review.h"

namespace lurvik {

class ReviewStore;
class WarmStatus;

// The overview of the changes with the marks stored for the baseline text exactly as passed.
Result<proto::review::ReviewOverview> review_overview_of(const ReviewStore& store, std::string_view workspace_id,
                                                         std::string_view baseline, const ReviewChanges& changes);

// Collecting and summarizing from a freshly opened repository; no repository gives the empty
// overview.
Result<proto::review::ReviewOverview> compute_review_overview(const ReviewStore& store, std::string_view workspace_id,
                                                              const std::filesystem::path& root,
                                                              std::string_view baseline);

// The same from the warm answers' changes (kept while nothing changed); the marks are read on
// every call. With `wait_until`, changes still being computed for another request then are the
// busy error.
Result<proto::review::ReviewOverview> review_overview(
    WarmStatus& warm, const ReviewStore& store, const std::string& workspace_id, const std::filesystem::path& root,
    std::string_view baseline, std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);

// File path to its number of unreviewed hunks against "HEAD", from the warm answers' changes
// and the marks read now: what the overview counts, without making it.
Result<std::unordered_map<std::string, std::uint64_t>> unreviewed_hunks(WarmStatus& warm, const ReviewStore& store,
                                                                        const std::string& workspace_id,
                                                                        const std::filesystem::path& root);

// The same from a freshly opened repository; never fails: any failure gives an empty map.
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewStore& store,
                                                                   std::string_view workspace_id,
                                                                   const std::filesystem::path& root);

}  // namespace lurvik
