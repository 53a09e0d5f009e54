/*
 * Gathers what other machines need to reach this one and carries out a change of the network mode.
 * Both entry points make sure a daemon runs before they build the status, and a failing step
 * passes its error on instead of a partly filled status. The change saves the mode before that
 * check, so that the daemon is checked against the new mode and not the old one.
 */
#include "supervision/local_host_status.h"

#include "base/text_utf8.h"
#include "host/host_facts.h"

namespace lurvik::desktop {

// Takes the first source that gives a usable name. One that cannot be run, does not succeed or
// prints only blanks is passed over, so the result is never empty. If both use up their limits,
// the caller waits about six seconds.
std::string display_hostname(ProcessRunner& runner) {
    using namespace std::chrono_literals;
    const ProcessRequest sources[] = {{"scutil", {"--get", "ComputerName"}, 3000ms}, {"hostname", {"-s"}, 3000ms}};
    for (const auto& request : sources) {
        auto out = runner.run(request);
        if (!out || !out->succeeded()) continue;
        // Both programs end their output with a line feed, which must not become part of the name.
        std::string name(trim_white_space(lossy_utf8(out->stdout_bytes)));
        if (!name.empty()) return name;
    }
    return "Mac";
}

HostStatusSources system_host_status_sources() {
    return {[] {
                SystemProcessRunner processes;
                return display_hostname(processes);
            },
            [] { return detect_lan_ip(); }};
}

// Has no failure path of its own: every value is asked for anew at each call, and an address that
// is not found is simply left out.
LocalHostStatusPayload build_local_host_status(const DaemonSupervisor& supervisor, const HostStatusSources& sources) {
    LocalTailscaleSelf self = detect_local_tailscale_self(supervisor.config().tailscale);
    LocalHostStatusPayload status;
    status.tailscale_ip = self.ip;
    status.tailscale_dns = self.dns_name;
    status.hostname = sources.hostname();
    status.network_mode = supervisor.read_desired_network_mode();
    status.token = supervisor.read_auth_token();
    status.lan_ip = sources.lan_ip();
    status.port = supervisor.config().port;
    return status;
}

DesktopResult<LocalHostStatusPayload> get_local_host_status(DaemonSupervisor& supervisor,
                                                            const HostStatusSources& sources) {
    if (auto ok = supervisor.ensure_daemon_running(); !ok) return fail(ok.error());
    return build_local_host_status(supervisor, sources);
}

DesktopResult<LocalHostStatusPayload> set_local_host_network_mode(DaemonSupervisor& supervisor,
                                                                  const HostStatusSources& sources,
                                                                  std::string_view mode) {
    // Checked before anything is written, so a refused mode leaves the settings file as it was. "
    // LAN " is saved as "lan", while "ts" is refused with the caller's own text in the error.
    auto normalized = normalize_network_mode(mode);
    if (!normalized) return fail("unsupported network mode: " + std::string(mode));
    if (auto saved = save_desired_network_mode(supervisor.config().data_dir, *normalized); !saved)
        return fail(saved.error());
    // The mode is already saved at this point and stays saved if the daemon cannot be brought up.
    if (auto ok = supervisor.ensure_daemon_running(); !ok) return fail(ok.error());
    return build_local_host_status(supervisor, sources);
}

}  // namespace lurvik::desktop
