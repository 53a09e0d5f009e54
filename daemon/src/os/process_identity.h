#pragma once
// A process as no other, earlier or later, can be: its id with its start time (in clock ticks
// after boot, as /proc gives it), so that an id used again names another process.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lurvik {

struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// Of this process.
ProcessIdentity this_process_identity();
// Of a running process; none when no process has that id.
std::optional<ProcessIdentity> process_identity(pid_t pid);

}  // namespace lurvik
