#pragma once
// A system thread nobody joins, for work that lives as long as what it serves.

#include <functional>
#include <optional>
#include <string>

namespace lurvik {

// Starts a detached system thread with the stack git runs on (os/thread_stack.h); the name is
// cut to what the system keeps (15 bytes). An exception leaving `body` ends the thread
// quietly. The error is the system's text.
std::optional<std::string> start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace lurvik
