#pragma once
// Creating and amending commits from the index.

#include <filesystem>

#include "error/error.h"
#include "protocol/git.h"

namespace lurvik {

// Commits the index as it stands (also when it equals HEAD's tree) with the trimmed message,
// author and committer from the git configuration; with `amend` replaces the HEAD commit.
Result<proto::git::CommitResp> create_commit(const std::filesystem::path& root, const proto::git::CommitReq& request);

}  // namespace lurvik
