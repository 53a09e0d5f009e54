/*
 * Each function builds its list from its arguments alone, keeps no state between calls and leaves
 * sending to the caller, so the order of the returned vector is the order of sending.
 */
#include "git_ops/git_change_events.h"

namespace lurvik {
namespace {
namespace ev = proto::events::server_event;
using proto::events::ServerEvent;
}  // namespace

std::vector<ServerEvent> events_after_index_change() {
    return {ev::GitStateChanged{}, ev::ReviewStateChanged{std::nullopt}};
}

std::vector<ServerEvent> events_after_discard(const std::vector<std::string>& request_paths) {
    return {ev::FsChanged{request_paths}, ev::GitStateChanged{}, ev::ReviewStateChanged{std::nullopt}};
}

std::vector<ServerEvent> events_after_hunk_action(const proto::git::HunkActionReq& request,
                                                  const proto::git::HunkActionResp& reply) {
    std::vector<ServerEvent> out;
    // Without a new hash the event is left out, rather than sent with an empty hash.
    if (reply.new_disk_hash) out.emplace_back(ev::FileExternalModified{request.path, *reply.new_disk_hash});
    out.emplace_back(ev::GitStateChanged{});
    out.emplace_back(ev::ReviewStateChanged{request.path});
    return out;
}

}  // namespace lurvik
