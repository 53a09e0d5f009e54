#pragma once
// Confines a client-named, workspace-relative path to the workspace's real root folder.

#include <filesystem>
#include <string_view>

#include "error.h"

namespace lurvik {

// Turns `path_text` (relative to `root`, "/"-separated) into an absolute path that lies
// inside the canonical root, or refuses it. With `must_exist` the named entry itself must
// exist; without it the entry may be created by the caller. Symbolic links are walked one
// component at a time and never followed out of the root: every link's target, dangling or
// not, must itself resolve inside the root. Reads the file system, changes nothing.
Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view path_text,
                                                bool must_exist);

// Refuses a client path that holds a NUL byte: the system calls would see the text only up to
// it, so "..\0" would pass every check as a name and then name the parent folder. The message
// shows the path with each NUL written as "\0".
VoidResult refuse_nul_in_path(std::string_view path_text);

// Whether `path` equals `root` or lies below it, compared on whole components.
bool path_within(std::string_view root, std::string_view path);

}  // namespace lurvik
