#pragma once
// How this machine can be reached by the user's other machines, and the switch of the
// local daemon's network mode.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_payloads.h"
#include "os/process_runner.h"
#include "supervision/daemon_supervisor.h"

namespace lurvik::desktop {

struct HostStatusSources {
    std::function<std::string()> hostname;
    std::function<std::optional<std::string>()> lan_ip;
};

// "scutil --get ComputerName", then "hostname -s" (each with a time limit), else "Mac".
std::string display_hostname(ProcessRunner& runner);
// The running system: the programs above and the first private LAN IPv4 of the interfaces.
HostStatusSources system_host_status_sources();

LocalHostStatusPayload build_local_host_status(const DaemonSupervisor& supervisor, const HostStatusSources& sources);

DesktopResult<LocalHostStatusPayload> get_local_host_status(DaemonSupervisor& supervisor,
                                                            const HostStatusSources& sources);

// Normalises and saves the mode, then makes sure a daemon runs in it.
DesktopResult<LocalHostStatusPayload> set_local_host_network_mode(DaemonSupervisor& supervisor,
                                                                  const HostStatusSources& sources,
                                                                  std::string_view mode);

}  // namespace lurvik::desktop
