/*
 * Builds the set of real system services; the trash and the returned value share one environment
 * object, so both consult the same one.
 */
#include "os/os_env.h"

namespace lurvik {

OsEnv system_os_env() {
    auto environment = std::make_shared<const ProcessEnvironment>();
    return {
        std::make_shared<SystemProcessRunner>(),   native_pty_system(),
        std::make_shared<UserTrash>(environment),  std::make_shared<const SystemWallClock>(),
        std::make_shared<const SteadyClock>(),     environment,
        std::make_shared<const ProcSocketTable>(),
    };
}

}  // namespace lurvik
