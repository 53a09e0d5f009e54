#pragma once
// The filter drivers a path's `filter` attribute names, run as git runs them: a long-running
// `filter.<name>.process` (as large-file storage installs itself) spoken with through its protocol
// (git_ops/repository/filter_process.h), one per operation; without one, the `filter.<name>.clean`
// or `.smudge` command through the shell in the work tree's top, with %f the path, the content on
// standard input and the filtered content read from standard output. libgit2 runs no outside
// command itself, so every libgit2 call that hashes a working file (status, diffs), stores one
// (staging) or writes a blob out (discards) would otherwise see the stored form where git sees the
// working form. Registered with libgit2 once, for every repository of the process. A driver that
// fails (or a process that refuses the file or does not filter the direction) passes the content
// on unchanged, as git does, unless it is `required`: then the call fails, also when the direction
// has no command. A driver stopped by its time limit or by the work's end always fails the call.

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

// Registers the drivers' filter with libgit2 (once; later calls do nothing).
void register_filter_drivers();

// Whether the driver `index_path` names has a command for `mode` (or is required), so that
// libgit2 runs it through the registered filter.
bool filter_driver_runs(git_repository* repo, const std::string& index_path, git_filter_mode_t mode);

// `bytes` through the driver `index_path` names alone (no end-of-line or ident conversion), in
// the direction `mode`; unchanged when no driver applies.
Result<std::string> through_filter_driver(git_repository* repo, const std::string& index_path, std::string_view bytes,
                                          git_filter_mode_t mode);

}  // namespace lurvik
