#pragma once
// The stack the daemon's threads run git on. git's pattern matching recurses once per "**/" of
// an ignore line (libgit2 as well as our own matcher), and git runs it on its main thread's
// 8 MiB: a repository's .gitignore must not need more of us than it needs of git.

#include <cstddef>

namespace lurvik {

inline constexpr std::size_t kThreadStackBytes = 8u << 20;

// Makes kThreadStackBytes the stack of every thread started from now on (std::thread included),
// unless the system's default is larger already. Call it before the first thread starts.
void use_thread_stack_default();

}  // namespace lurvik
