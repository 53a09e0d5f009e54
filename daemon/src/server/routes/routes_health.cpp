// The health probe: the daemon's version, process and host, answered without a token.
#include <unistd.h>

#include "protocol/root.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

Response health(const AppState& state, Request&) {
    proto::HealthResp h{"ok", std::string(proto::kDaemonVersion), static_cast<std::uint32_t>(::getpid()),
                        state.host->hostname(), std::string(network_mode_text(state.config->network_mode))};
    return Response::json(h);
}

}  // namespace lurvik::routes
