#include "client/daemon_proof.h"

#include "auth/auth.h"

namespace lurvik {

bool is_proven_daemon(const std::filesystem::path& data_dir, std::string_view address, std::uint16_t port,
                      const proto::HealthResp& health, DaemonWitness& witness) {
    auto recorded = read_recorded_daemon_address(data_dir);
    if (!recorded || recorded->port != port || recorded->pid != health.pid) return false;
    return witness.is_daemon_of_this_user(health.pid) && witness.holds_listener(health.pid, address, port);
}

}  // namespace lurvik
