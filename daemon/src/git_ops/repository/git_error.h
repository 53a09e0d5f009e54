#pragma once
// libgit2 failures as DaemonErrors. The kind follows the error class libgit2 reports: an
// exhausted allocator, a damaged compressed object, a thread or hash failure is the daemon's
// (Internal); a reference, path, object id or patch a request named stays the request's
// (BadRequest).

#include "error/error.h"

namespace lurvik {

// The kind for a libgit2 error class (a git_error_t value).
ErrorKind kind_for_git_error_class(int error_class);

// The last libgit2 error of this thread (call right after a failing libgit2 call):
// "git error: {library message}", its kind by class.
DaemonError from_git_error();

}  // namespace lurvik
