#pragma once
// The detail of one commit: its graph row data and the files it changed.

#include <git2.h>

#include <filesystem>
#include <string_view>

#include "error/error.h"
#include "protocol/git.h"

namespace lurvik {

// The commit named by a hexadecimal id (a shorter text is padded with zeros, not looked
// up as a prefix), with its files changed against its first parent, renames detected; for a
// workspace below the repository's top, only the files in its folder, named from there.
Result<proto::git::CommitDetail> commit_detail(git_repository* repo, const std::filesystem::path& root,
                                               std::string_view sha);
// The same from a repository opened for the call.
Result<proto::git::CommitDetail> commit_detail(const std::filesystem::path& root, std::string_view sha);

}  // namespace lurvik
