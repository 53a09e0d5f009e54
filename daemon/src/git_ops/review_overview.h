#pragma once
// The review overview: what changed in a workspace since a baseline, cut into hunk
// identities, with how much of it is marked reviewed, per file and per module.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "git_ops/git_repo.h"
#include "protocol/git.h"
#include "protocol/review.h"

namespace lurvik {

class ReviewStore;

// One changed file as git gives it to the overview: everything but the review marks.
struct ReviewChange {
    std::string path;
    proto::git::GitFileStatus status = proto::git::GitFileStatus::Modified;
    bool staged = false;
    std::int64_t modified_ms = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    // The hunks' identities; a binary or deleted file without hunks has one status hash.
    std::vector<std::string> hunk_hashes;
    bool operator==(const ReviewChange&) const = default;
};
// In diff order.
using ReviewChanges = std::vector<ReviewChange>;
// Reviewed hunk hashes by file path, as the review store gives them for one baseline.
using ReviewMarks = std::unordered_map<std::string, std::unordered_set<std::string>>;

// Paths of the staged changes (HEAD tree against the index, renames detected), into `out`.
VoidResult read_staged_paths(git_repository* repo, std::unordered_set<std::string>& out);

// With the staged paths already known, and optionally only `paths` (repository-relative, no
// patterns; a folder stands for everything below it).
struct ReviewScope {
    const std::vector<std::string>* paths;  // null: every path
    const std::unordered_set<std::string>& staged;
};

// The baseline tree against the working tree with the index, untracked files included, from an
// open repository. An unresolvable baseline is an error (see resolve_baseline_tree).
Result<ReviewChanges> collect_review_changes(git_repository* repo, const std::filesystem::path& root,
                                             std::string_view baseline, const ReviewScope* scope = nullptr);

// The overview of the changes with the marks applied: per file review state, totals, and the
// modules in ascending order with their flags. Knows no git.
proto::review::ReviewOverview summarize_review(std::string_view baseline, const ReviewChanges& changes,
                                               const ReviewMarks& marks);

// The overview of the changes with the marks stored for the baseline text exactly as passed.
Result<proto::review::ReviewOverview> review_overview_of(const ReviewStore& store, std::string_view workspace_id,
                                                         std::string_view baseline, const ReviewChanges& changes);

// Collecting and summarizing from a freshly opened repository; no repository gives the empty
// overview.
Result<proto::review::ReviewOverview> compute_review_overview(const ReviewStore& store, std::string_view workspace_id,
                                                              const std::filesystem::path& root,
                                                              std::string_view baseline);

// The mark route's work on the current changes: the marks (a target without hashes takes the
// hashes of its file's entry), then the overview after them, which is returned.
Result<proto::review::ReviewOverview> mark_reviewed_in(ReviewStore& store, std::string_view workspace_id,
                                                       const ReviewChanges& changes,
                                                       const proto::review::MarkReviewedReq& req);
// The same on changes collected from a freshly opened repository.
Result<proto::review::ReviewOverview> mark_reviewed_and_recompute(ReviewStore& store, std::string_view workspace_id,
                                                                  const std::filesystem::path& root,
                                                                  const proto::review::MarkReviewedReq& req);

// File path to its number of unreviewed hunks (files with at least one).
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const proto::review::ReviewOverview& overview);
// The same against "HEAD" from a freshly opened repository; never fails: any failure gives an
// empty map.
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
