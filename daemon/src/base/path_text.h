#pragma once
// Checks on the text of a client-named path, before any file system call sees it.

#include <string_view>

#include "error/error.h"

namespace lurvik {

// Refuses a client path that holds a NUL byte: the system calls would see the text only up to
// it, so "..\0" would pass every check as a name and then name the parent folder. The message
// shows the path with each NUL written as "\0".
VoidResult refuse_nul_in_path(std::string_view path_text);

// Whether `path` equals `root` or lies below it, compared on whole components.
bool path_within(std::string_view root, std::string_view path);

}  // namespace lurvik
