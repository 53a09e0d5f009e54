#pragma once
// Creating and amending commits from the index.

#include <git2.h>

#include <filesystem>

#include "error/error.h"
#include "os/process_runner.h"
#include "protocol/git.h"

namespace lurvik {

// Commits the index with the trimmed message, author and committer from the git configuration,
// as `git commit -m` does: with `amend` replaces the HEAD commit; during a merge the commits of
// MERGE_HEAD become further parents and the merge state is removed; an index equal to HEAD's
// tree outside a merge is "nothing to commit"; a bare repository is refused; an index with
// unmerged paths is refused naming them. The repository's hooks run as git runs them
// (commit_hooks.h), through `runner`: pre-commit (what it stages is committed), then
// prepare-commit-msg and commit-msg on COMMIT_EDITMSG (what they leave there is the message),
// any of which refuses the commit; then post-commit, and post-rewrite after an amend.
Result<proto::git::CommitResp> create_commit(const std::filesystem::path& root, const proto::git::CommitReq& request,
                                             ProcessRunner& runner);
// The same on the repository of `root` already open.
Result<proto::git::CommitResp> create_commit(git_repository* repo, const std::filesystem::path& root,
                                             const proto::git::CommitReq& request, ProcessRunner& runner);
// The first check of both: an empty message is refused before anything else, a repository or not.
VoidResult check_commit_message(const proto::git::CommitReq& request);

}  // namespace lurvik
