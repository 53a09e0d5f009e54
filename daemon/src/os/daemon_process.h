#pragma once
// Telling whether a process id belongs to a serving lurvik-daemon of this user, as read
// from /proc: the check that guards signalling an old daemon and trusting a recorded one.

#include <cstdint>

namespace lurvik {

// A plausible process id other than ours, of a running process owned by this user whose
// executable is named lurvik-daemon (an executable replaced by an update still counts).
bool is_daemon_process_of_this_user(std::int64_t pid);

}  // namespace lurvik
