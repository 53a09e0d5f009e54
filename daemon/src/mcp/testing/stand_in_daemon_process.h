#pragma once
// A running process of this user whose executable is named lurvik-daemon (a copy of
// sleep), for fakes that must pass as the daemon that wrote daemon.json.

#include <sys/types.h>

#include <filesystem>

namespace lurvik::testing {

class StandInDaemonProcess {
public:
    // `hold_fd`, when given, lives on in the stand-in (as its descriptor 3): a listener the
    // test serves from is then held by the stand-in as well, as the kernel tables show it.
    explicit StandInDaemonProcess(const std::filesystem::path& dir, int hold_fd = -1);
    ~StandInDaemonProcess();
    StandInDaemonProcess(const StandInDaemonProcess&) = delete;
    StandInDaemonProcess& operator=(const StandInDaemonProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace lurvik::testing
