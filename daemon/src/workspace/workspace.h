#pragma once
// Registering a folder as a workspace, and turning a stored workspace into the record
// the API lists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "protocol/review.h"
#include "protocol/root.h"
#include "review/review_store.h"

namespace lurvik {

// Trims the text, requires an existing folder (links followed) and stores its canonical
// path; a folder registered before, under any spelling, keeps its id.
Result<WorkspaceRecord> register_workspace(ReviewStore& store, std::string_view root_path);

// NotFound naming the registered folder when it is no longer a folder (moved away, deleted):
// what lies in a workspace is read only while it is there.
VoidResult workspace_root_present(const std::filesystem::path& root);

// Repository flag, branch, the changed files as the status lists them, and the files of the
// overview against "HEAD" not reviewed yet (zeros when there is no repository; a count that cannot
// be read is absent). Never fails.
proto::WorkspaceInfo enrich_workspace(const ReviewStore& store, const WorkspaceRecord& record);

// The same from facts read elsewhere: whether the root is in a repository, its branch, the number
// of files its status lists and the overview against "HEAD" (both asked only for a repository).
proto::WorkspaceInfo workspace_info(const WorkspaceRecord& record, bool is_repo, std::optional<std::string> branch,
                                    const std::function<Result<std::uint64_t>()>& listed_files,
                                    const std::function<Result<proto::review::ReviewOverview>()>& head_overview);

}  // namespace lurvik
