/*
 * Stores review marks and answers with the overview that includes them. The route that starts from
 * a repository root collects the changes once and uses that one list both to find the hashes of a
 * target and to summarize, so the answer describes the same hunks the marks went to.
 */
#include "review_overview/review_marking.h"

#include "review/review_store.h"
#include "review_overview/review_overview.h"

namespace lurvik {

using proto::review::ReviewOverview;

Result<ReviewOverview> mark_reviewed_in(ReviewStore& store, std::string_view workspace_id, const ReviewChanges& changes,
                                        const proto::review::MarkReviewedReq& req) {
    // Answered from the changes given: the store calls it with its lock held.
    const auto resolver = [&](const std::string& file_path) -> std::vector<std::string> {
        for (const auto& c : changes)
            if (c.path == file_path) return c.hunk_hashes;
        // A path without an entry resolves to no hashes, so nothing is stored for it.
        return {};
    };
    // Must come first: the overview reads the marks back from the store.
    if (auto r = store.apply_mark_reviewed(workspace_id, req, resolver); !r) return unexpected(std::move(r).error());
    return review_overview_of(store, workspace_id, req.baseline_ref, changes);
}

Result<ReviewOverview> mark_reviewed_and_recompute(ReviewStore& store, std::string_view workspace_id,
                                                   const std::filesystem::path& root,
                                                   const proto::review::MarkReviewedReq& req) {
    auto changes = collect_review_changes(root, req.baseline_ref);
    if (!changes) return unexpected(std::move(changes).error());
    return mark_reviewed_in(store, workspace_id, *changes, req);
}

}  // namespace lurvik
