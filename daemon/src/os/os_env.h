#pragma once
// The operating system as the daemon meets it: outside programs, pseudo-terminals, the Trash,
// the wall and monotonic clocks, the environment and the kernel's socket tables. One value is made where the daemon
// starts and handed down, so that tests hand in fakes instead; each module takes only the members it uses. Every member
// is set.

#include <memory>

#include "os/environment.h"
#include "os/monotonic_clock.h"
#include "os/process_runner.h"
#include "os/pty.h"
#include "os/socket_table.h"
#include "os/trash.h"
#include "os/wall_clock.h"

namespace lurvik {

struct OsEnv {
    std::shared_ptr<ProcessRunner> processes;
    std::shared_ptr<PtySystem> ptys;
    std::shared_ptr<Trash> trash;
    std::shared_ptr<const WallClock> wall_clock;
    std::shared_ptr<const MonotonicClock> monotonic_clock;
    std::shared_ptr<const Environment> environment;
    std::shared_ptr<const SocketTable> sockets;
};

// The machine the process runs on.
OsEnv system_os_env();

}  // namespace lurvik
