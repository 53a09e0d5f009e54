#pragma once
// A working file's blob as git's diff and apply read it: through its clean filters, where a line
// end conversion that core.safecrlf would refuse on an add is made all the same (git only warns
// there). Adding to the index is not this: staging keeps git's refusal.

#include <git2.h>

#include <string>

#include "error/error.h"

namespace lurvik {

// Writes the blob of the regular file at `path` (relative to the work tree's top) and gives its id.
Result<git_oid> working_file_blob(git_repository* repo, const std::string& path);

}  // namespace lurvik
