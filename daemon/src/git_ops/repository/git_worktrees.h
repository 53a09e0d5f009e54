#pragma once
// The repository's worktrees, as `git worktree list --porcelain` reports them, each
// marked with the registered workspace at the same folder.

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "os/process_runner.h"
#include "protocol/git.h"
#include "review/workspace_roots.h"

namespace lurvik {

// The registered workspaces, most recently opened first (the review store's order).
using RegisteredWorkspaceLister = std::function<Result<std::vector<RegisteredWorkspace>>()>;

// Runs the git program with these arguments; its standard output when it started and
// exited with status 0 in time, none otherwise.
using GitProgramRunner = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// Starts `program` (looked up on PATH) through `processes` (which must outlive the runner) with
// an argument vector, no shell and no standard input; kills it when it outlives `time_limit`.
GitProgramRunner git_program_runner(ProcessRunner& processes, std::string program = "git",
                                    std::chrono::milliseconds time_limit = std::chrono::seconds(10));

// No repository at or above `root` gives the empty list (before the workspaces are
// listed); otherwise fails only with the lister's error. When git cannot list the
// worktrees, one entry for the repository's working folder stands in.
Result<std::vector<proto::git::GitWorktreeEntry>> list_worktrees(const std::filesystem::path& root,
                                                                 const RegisteredWorkspaceLister& list_registered,
                                                                 const GitProgramRunner& run_git);
// The same for a repository already open, whose worktree `root` is.
Result<std::vector<proto::git::GitWorktreeEntry>> list_worktrees(git_repository* repo,
                                                                 const std::filesystem::path& root,
                                                                 const RegisteredWorkspaceLister& list_registered,
                                                                 const GitProgramRunner& run_git);

}  // namespace lurvik
