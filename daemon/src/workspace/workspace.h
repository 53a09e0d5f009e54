#pragma once
// Registering a folder as a workspace, and turning a stored workspace into the record
// the API lists.

#include <string_view>

#include "error/error.h"
#include "protocol/root.h"
#include "review/review_store.h"

namespace lurvik {

// Trims the text, requires an existing folder (links followed) and stores its canonical
// path; a folder registered before, under any spelling, keeps its id.
Result<WorkspaceRecord> register_workspace(ReviewStore& store, std::string_view root_path);

// Repository flag, branch, and the changed and unreviewed file counts against "HEAD"
// (zeros when there is no repository or the overview fails). Never fails.
proto::WorkspaceInfo enrich_workspace(const ReviewStore& store, const WorkspaceRecord& record);

}  // namespace lurvik
