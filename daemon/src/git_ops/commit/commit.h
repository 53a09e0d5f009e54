#pragma once
// Creating and amending commits from the index.

#include <git2.h>

#include <filesystem>

#include "error/error.h"
#include "os/process_runner.h"
#include "protocol/git.h"

namespace lurvik {

// Commits the index as `git commit -m` does: the message cleaned by commit.cleanup (and
// core.commentChar), the author and committer from the configuration (author.* and committer.*
// over user.*), signed when commit.gpgsign asks (commit_signing.h). With `amend` replaces the HEAD
// commit, keeping its author; during a merge the commits of MERGE_HEAD become further parents;
// during a cherry-pick the picked commit gives the author; the state of each is removed as git
// removes it. An index equal to HEAD's tree outside a merge is "nothing to commit"; a bare
// repository is refused; an index with unmerged paths is refused naming them. HEAD is read before
// any hook runs and moved only from there. The repository's hooks run as git runs them
// (commit_hooks.h), through `runner`: pre-commit (what it stages is committed), then
// prepare-commit-msg and commit-msg on COMMIT_EDITMSG (what they leave there is the message),
// any of which refuses the commit; then post-commit, and post-rewrite after an amend. A workspace
// below the repository's top commits what is staged in its folder alone, the only paths it lists
// (the rest as HEAD holds it, staged changes outside kept staged); during a merge or a cherry-pick
// with changes staged outside it, it refuses, as git refuses a partial commit then.
Result<proto::git::CommitResp> create_commit(const std::filesystem::path& root, const proto::git::CommitReq& request,
                                             ProcessRunner& runner);
// The same on the repository of `root` already open.
Result<proto::git::CommitResp> create_commit(git_repository* repo, const std::filesystem::path& root,
                                             const proto::git::CommitReq& request, ProcessRunner& runner);
// The first check of both: an empty message is refused before anything else, a repository or not.
VoidResult check_commit_message(const proto::git::CommitReq& request);

}  // namespace lurvik
