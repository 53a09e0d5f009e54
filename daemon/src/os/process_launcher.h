#pragma once
// Starting a program that outlives its starter (a daemon started by the command line, the
// agent bridge or the desktop), and the path of the running executable.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/error.h"

namespace lurvik {

// Starts `program` (a path, not looked up through PATH) in a session of its own, with its
// standard streams on the null device, no blocked signals and SIGPIPE at its default
// action, inheriting environment and working folder. Not waited for: the caller reaps the
// child if it outlives it. The error is the operating system's error number.
Expected<pid_t, int> launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The path of the running executable.
Result<std::filesystem::path> current_executable();

}  // namespace lurvik
