#pragma once
// The events that follow a successful git change, in the order they must reach the bus
// (each tagged with the workspace id by the caller).

#include <string>
#include <vector>

#include "protocol/events.h"
#include "protocol/git.h"

namespace lurvik {

// Stage, unstage and commit: GitStateChanged, then ReviewStateChanged for every file.
std::vector<proto::events::ServerEvent> events_after_index_change();

// Whole-file discard: FsChanged with the request's paths as received, then as above.
std::vector<proto::events::ServerEvent> events_after_discard(const std::vector<std::string>& request_paths);

// Hunk action: FileExternalModified with the new disk hash (only when there is one),
// GitStateChanged, ReviewStateChanged for the request's path.
std::vector<proto::events::ServerEvent> events_after_hunk_action(const proto::git::HunkActionReq& request,
                                                                 const proto::git::HunkActionResp& reply);

}  // namespace lurvik
