#pragma once
// A running process of this user whose executable is named lurvik-daemon (a copy of
// sleep, or of perl when it relays), for fakes that must pass as the daemon that wrote
// daemon.json.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace lurvik::testing {

class StandInDaemonProcess {
public:
    // `hold_fd`, when given, lives on in the stand-in (as its descriptor 3): a listener the
    // test serves from is then held by the stand-in as well, as the kernel tables show it.
    // With `relay_to`, the stand-in takes the connections of the listener `hold_fd` itself and
    // relays each to 127.0.0.1:`relay_to`: it holds every connection it serves, as a daemon
    // does, while the test's server answers.
    explicit StandInDaemonProcess(const std::filesystem::path& dir, int hold_fd = -1, std::uint16_t relay_to = 0);
    ~StandInDaemonProcess();
    StandInDaemonProcess(const StandInDaemonProcess&) = delete;
    StandInDaemonProcess& operator=(const StandInDaemonProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace lurvik::testing
