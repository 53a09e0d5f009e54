#pragma once
// The content `git add` stores for a path whose `filter` attribute names a driver with an
// outside command (`filter.<name>.clean` or `filter.<name>.process`, such as large-file
// pointers). libgit2 runs the filters it knows itself (end of line, ident) but no outside
// driver, so for these paths the `git` program makes the blob.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "os/process_runner.h"

namespace lurvik {

// The driver the path's `filter` attribute names when the configuration gives it an outside
// command; none otherwise.
std::optional<std::string> outside_filter_driver(git_repository* repo, const std::string& index_path);

// Stores the working-tree bytes of `file` as `git add` would for `index_path` (every filter of
// the path applied) and answers the blob's id.
Result<git_oid> clean_blob_of_file(git_repository* repo, const std::string& index_path,
                                   const std::filesystem::path& file, ProcessRunner& runner);

// The same for bytes in memory, such as a file's content after a hunk was applied to it.
Result<git_oid> clean_blob_of_bytes(git_repository* repo, const std::string& index_path, std::string_view bytes,
                                    ProcessRunner& runner);

}  // namespace lurvik
