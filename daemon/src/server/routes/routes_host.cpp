// Host routes: host facts and folder browsing.
#include "auth/auth.h"
#include "base/file_io.h"
#include "host/host_browse.h"
#include "host/host_info.h"
#include "protocol/host.h"
#include "protocol/json_node.h"
#include "review/review_store.h"
#include "server/http/request_readers.h"
#include "server/routes/route_workspace.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

// Answers facts about the daemon's host and lists its folders for a client choosing one. Neither
// handler needs a workspace id; browsing takes its path from the query and reads the registered
// workspaces anew on each request, so a listing takes account of those added since the last.
Response get_host_info(const AppState& state, Request&) {
    const auto& cfg = *state.config;
    // The port recorded in the data folder is passed as a function, so it is read when called, not
    // here. The function holds its own copy of the folder's path.
    HostInfoConfig info{cfg.bind, cfg.port, std::string(network_mode_text(cfg.network_mode)),
                        [dir = cfg.data_dir] { return recorded_daemon_port(dir); }};
    return Response::json(build_host_info(info, host_fact_probes(*state.host)));
}

Response browse_fs(const AppState& state, Request& req) {
    auto query = read_query_record<proto::BrowseQuery>(req);
    if (!query) return std::move(query.error());
    const auto registered = registered_workspaces(state);
    auto listing =
        browse_host_directory(*state.os->environment, WorkspaceRoots(registered), query->path, query->include_hidden);
    if (!listing) return Response::error(listing.error());
    return Response::json(*listing);
}

}  // namespace lurvik::routes
