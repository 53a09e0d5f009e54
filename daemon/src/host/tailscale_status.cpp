/*
 * Reads absent, null or empty-array tags as untagged; an empty object counts as tagged.
 */
#include "host/tailscale_status.h"

namespace lurvik {

bool TailscaleNode::untagged() const { return !tags || (tags->is_array() && tags->empty()); }

TailscaleStatus read_tailscale_status(const nlohmann::json& status) {
    return proto::lenient_from_value<TailscaleStatus>(status);
}

}  // namespace lurvik
