#pragma once
// Registering a folder as a workspace, and turning a stored workspace into the record
// the API lists.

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

// Repository flag, branch, and the changed and unreviewed file counts against "HEAD"
// (zeros when there is no repository or the overview fails). Never fails.
proto::WorkspaceInfo enrich_workspace(const ReviewStore& store, const WorkspaceRecord& record);

// The same from facts read elsewhere: whether the root is in a repository, its branch, and the
// overview against "HEAD" (asked only for a repository).
proto::WorkspaceInfo workspace_info(const WorkspaceRecord& record, bool is_repo, std::optional<std::string> branch,
                                    const std::function<Result<proto::review::ReviewOverview>()>& head_overview);

}  // namespace lurvik
