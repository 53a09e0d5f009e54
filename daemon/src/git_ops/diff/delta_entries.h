#pragma once
// What a diff's delta names: its paths, its kind as a file status, and the working-tree entries
// git reads otherwise than libgit2 (a FIFO, a socket or a device, an untracked file left beside
// a deletion).

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "protocol/git.h"

namespace lurvik {

// Delta kind to file status.
proto::git::GitFileStatus status_from_delta(git_delta_t kind);

// Whether a FIFO, a socket or a device stands at `path` (links not followed). Git stores none
// of these, and opening one may block or act on a device.
bool is_special_entry(const std::filesystem::path& path);

// Whether the working-tree side of a delta libgit2 gives as deleted is such an entry standing
// in a tracked file's place. libgit2 passes those over; git lists the file modified, with no
// lines (it cannot read them).
bool special_entry_in_workdir(git_repository* repo, const git_diff_delta* delta);

// Whether a path a diff gives as deleted is, as git lists it, also an untracked file: taken from
// the index while its file (or link) stays in the working tree, not ignored.
bool untracked_beside_deletion(git_repository* repo, const git_diff_delta* delta);

// Delta path decoded as UTF-8 (lossy; a backslash is a byte of a name like any other); none when absent.
std::optional<std::string> decode_delta_path(const char* raw);

}  // namespace lurvik
