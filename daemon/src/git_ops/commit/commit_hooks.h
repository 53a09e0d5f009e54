#pragma once
// The hooks `git commit` runs, found and run as git runs them: in the hooks folder
// (core.hooksPath, a relative one from the work tree's top; else the common git folder's
// "hooks"), only when executable, started in the work tree's top with git's variables for
// hooks, no input but what the hook reads by its kind, its standard output joined to its
// standard error. A run has a time limit, keeps a bounded part of the output, and is killed
// once its request is no longer wanted.

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "os/process_runner.h"

namespace lurvik {

class CommitHooks {
public:
    static constexpr std::chrono::minutes kTimeLimit{5};
    static constexpr std::size_t kOutputLimit = 64u << 10;

    // The hooks of the repository whose work tree holds `root` (the folder git would run in:
    // GIT_PREFIX names it from the top). `author` gives GIT_AUTHOR_NAME, _EMAIL and _DATE.
    static Result<CommitHooks> of(git_repository* repo, const std::filesystem::path& root, const git_signature& author,
                                  ProcessRunner& runner);

    // Whether git would run the hook `name`.
    bool has(std::string_view name) const;

    // Runs a hook whose failure stops the commit (pre-commit, prepare-commit-msg, commit-msg):
    // none, or an exit of 0, lets it go on; otherwise a Conflict that names the hook and gives its
    // output as the reason.
    VoidResult run_checking(std::string_view name, const std::vector<std::string>& args) const;
    // Runs a hook after the commit was made (post-commit, post-rewrite); its outcome changes
    // nothing. `index_file`: whether GIT_INDEX_FILE and GIT_EDITOR are set, as git sets them for
    // post-commit but not post-rewrite.
    void run_after(std::string_view name, const std::vector<std::string>& args, std::string input,
                   bool index_file) const;

    // The commit message file the message hooks are handed (COMMIT_EDITMSG), relative to the top.
    std::filesystem::path message_file() const;
    // The work tree's top, where hooks start.
    const std::filesystem::path& top() const { return top_; }

private:
    CommitHooks(ProcessRunner& runner) : runner_(&runner) {}
    std::optional<std::filesystem::path> hook_path(std::string_view name) const;
    ProcessRequest request(const std::filesystem::path& hook, const std::vector<std::string>& args,
                           bool index_file) const;

    ProcessRunner* runner_;
    std::filesystem::path top_;
    std::filesystem::path gitdir_;
    std::filesystem::path hooks_dir_;
    std::vector<std::pair<std::string, std::string>> environment_;  // set for every hook
    std::string index_file_;
};

}  // namespace lurvik
