#pragma once
// A commit's file diff of a path git pairs as a rename, shown as that rename: its hunks against
// the old path, none for a pure rename, as `git show` shows it. The pair is git's
// (staged_renames.h); libgit2's own search, whose measure differs, is only told to make it.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

// The path `path` was renamed from among the deltas of `whole` (a commit against its parent, both
// sides in full, no renames looked for), as `git show` pairs them; none when git pairs no deleted
// path with it.
Result<std::optional<std::string>> rename_source_of(git_repository* repo, git_diff* whole, std::string_view path);

// Makes the deletion of `from` and the addition of `to` in `diff` one renamed delta.
VoidResult pair_as_rename(git_diff* diff, const std::string& from, const std::string& to);

}  // namespace lurvik
