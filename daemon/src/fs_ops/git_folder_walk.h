#pragma once
// Walks of git's own folders that hold many files git opens by name (refs/ with every loose
// ref, the pack folder, the worktrees' records), kept between calls: a folder is read again
// only when it changed since (its identity or times moved, or it had changed too recently for
// its times to tell), so a repository with a hundred thousand loose refs costs a stat per
// folder, not one per ref, and no entry is left unlooked at. Links and entries git must not be
// handed are looked at again on every walk: what a link leads to changes unseen.
// A regular file grown in place past the bound is seen once its folder changes.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "fs_ops/git_read_files.h"

namespace lurvik::fs_ops {

// The first entry below `dir` (links followed, folders walked into) that git must not be
// handed, `limit` bounding regular files as git_unreadable_reason does. Safe to call from
// several threads at once.
std::optional<UnreadableGitFile> find_unreadable_below(const std::filesystem::path& dir, std::uint64_t limit);

}  // namespace lurvik::fs_ops
