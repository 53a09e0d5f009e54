/*
 * Joins what changed in a working tree since a baseline with the marks stored for a workspace, and
 * hands both to the summary functions. The changes come from a repository read on the spot, from
 * WarmStatus or from the caller, while the marks are read from the store on each call. The routes
 * share the same counting, so they agree on the same changes and marks.
 */
#include "review_overview/review_overview.h"

#include "git_ops/status/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_summary.h"

namespace lurvik {

using proto::review::ReviewOverview;

Result<ReviewOverview> review_overview_of(const ReviewStore& store, std::string_view workspace_id,
                                          std::string_view baseline, const ReviewChanges& changes) {
    auto marks = store.reviewed_hashes_for_workspace(workspace_id, baseline);
    if (!marks) return unexpected(std::move(marks).error());
    return summarize_review(baseline, changes, *marks);
}

Result<ReviewOverview> compute_review_overview(const ReviewStore& store, std::string_view workspace_id,
                                               const std::filesystem::path& root, std::string_view baseline) {
    auto opened = discover_repo(root);
    // Only a failed discovery counts as empty; once a repository is found, a failure to collect
    // its changes is returned as an error.
    if (!opened) return summarize_review(baseline, {}, {});
    auto changes = collect_review_changes(opened->get(), root, baseline);
    if (!changes) return unexpected(std::move(changes).error());
    return review_overview_of(store, workspace_id, baseline, *changes);
}

Result<ReviewOverview> review_overview(WarmStatus& warm, const ReviewStore& store, const std::string& workspace_id,
                                       const std::filesystem::path& root, std::string_view baseline,
                                       std::optional<std::chrono::steady_clock::time_point> wait_until) {
    auto changes = warm.review_changes(workspace_id, root, baseline, wait_until);
    if (!changes) return unexpected(std::move(changes).error());
    // The first dereference opens the Result, the second the handle to the changes inside it.
    return review_overview_of(store, workspace_id, baseline, **changes);
}

Result<std::unordered_map<std::string, std::uint64_t>> unreviewed_hunks(WarmStatus& warm, const ReviewStore& store,
                                                                        const std::string& workspace_id,
                                                                        const std::filesystem::path& root) {
    auto changes = warm.review_changes(workspace_id, root, "HEAD");
    if (!changes) return unexpected(std::move(changes).error());
    // Marks are looked up by baseline text, so this has to be the text the changes were taken
    // against.
    auto marks = store.reviewed_hashes_for_workspace(workspace_id, "HEAD");
    if (!marks) return unexpected(std::move(marks).error());
    return unreviewed_hunk_map(**changes, *marks);
}

std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewStore& store,
                                                                   std::string_view workspace_id,
                                                                   const std::filesystem::path& root) {
    auto changes = collect_review_changes(root, "HEAD");
    // A caller can't tell a failure from a tree with nothing left to review.
    if (!changes) return {};
    auto marks = store.reviewed_hashes_for_workspace(workspace_id, "HEAD");
    if (!marks) return {};
    return unreviewed_hunk_map(*changes, *marks);
}

}  // namespace lurvik
