#pragma once
// Who gets a connection when the server is near its ceiling. The last `loopback_reserve`
// places below the ceiling are kept for loopback peers (the desktop shell, the agent bridge,
// the user's own browser), so a flood from the network cannot lock the user out. At the
// ceiling, the connection idle the longest is closed to make room, a stranger's first; a
// stranger never closes a loopback peer's connection.

#include <cstddef>
#include <optional>
#include <span>

namespace lurvik {

struct AdmissionLimits {
    std::size_t max_connections = 0;
    std::size_t loopback_reserve = 0;
};

// An open connection, oldest first.
struct OpenConnectionView {
    bool closable = false;  // idle between requests, not already being closed
    bool loopback = false;
};

struct Admission {
    bool admit = false;
    std::optional<std::size_t> close;  // index into the open connections to close first
};

Admission decide_admission(std::size_t open, const AdmissionLimits& limits, bool loopback,
                           std::span<const OpenConnectionView> connections);

}  // namespace lurvik
