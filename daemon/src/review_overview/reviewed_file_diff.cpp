/*
 * Joins the review store to the diff code: both overloads first fetch the reviewed hunk hashes
 * stored for one workspace, baseline and file, then pass them to `file_diff` with the other
 * arguments unchanged. The overloads differ only in whether the caller's open repository goes
 * along. A store error is returned as it came, and no diff is made then.
 */
#include "review_overview/reviewed_file_diff.h"

#include "review/review_store.h"

namespace lurvik {

Result<proto::git::FileDiffPayload> reviewed_file_diff(const ReviewStore& store, std::string_view workspace_id,
                                                       const std::filesystem::path& root, std::string_view path,
                                                       DiffMode mode, std::string_view baseline,
                                                       const std::optional<std::string>& commit_sha) {
    // The store takes the baseline before the path, while `file_diff` takes the path first; both
    // are string views, so a swap would still compile.
    auto reviewed = store.reviewed_hashes_for_file(workspace_id, baseline, path);
    if (!reviewed) return unexpected(std::move(reviewed).error());
    return file_diff(*reviewed, root, path, mode, baseline, commit_sha);
}

Result<proto::git::FileDiffPayload> reviewed_file_diff(const ReviewStore& store, std::string_view workspace_id,
                                                       git_repository* repo, const std::filesystem::path& root,
                                                       std::string_view path, DiffMode mode, std::string_view baseline,
                                                       const std::optional<std::string>& commit_sha) {
    auto reviewed = store.reviewed_hashes_for_file(workspace_id, baseline, path);
    if (!reviewed) return unexpected(std::move(reviewed).error());
    return file_diff(*reviewed, repo, root, path, mode, baseline, commit_sha);
}

}  // namespace lurvik
