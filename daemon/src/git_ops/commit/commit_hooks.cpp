/*
 * Finds the hooks folder of a repository and runs single hooks from it as child processes, around
 * the making of a commit. `of` works out the folders and variables once, and each run then looks
 * the hook up anew, builds a process request from that state and hands it to the runner.
 * `run_checking` turns a failed run into a Conflict that stops the commit, while `run_after` drops
 * the outcome because the commit already exists.
 */
#include "git_ops/commit/commit_hooks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace fs = std::filesystem;

namespace {

// How git writes a date into GIT_AUTHOR_DATE: "@<seconds> +hhmm".
std::string git_date(const git_time& when) {
    // The sign is written apart from the digits, so both divisions work on the magnitude: an
    // offset of -210 minutes gives "-0330", and 330 gives "+0530".
    const int offset = when.offset < 0 ? -when.offset : when.offset;
    return fmt::format("@{} {}{:02}{:02}", when.time, when.offset < 0 ? '-' : '+', offset / 60, offset % 60);
}

// core.hooksPath as configured ("~/" expanded), when it is.
std::optional<std::string> configured_hooks_path(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        // An unreadable configuration counts as an unset key. The error is cleared so that a later
        // from_git_error() does not report it.
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    GitBuf value;
    if (git_config_get_path(&value.buf, config.get(), "core.hooksPath") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return std::string(value.buf.ptr, value.buf.size);
}

// Whether the (regular) file begins as something the system starts itself: "#!" or an ELF header.
bool starts_a_program(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since hook_path()
    // checked it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;  // left to the start to fail with its own reason
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A failed read or an empty file gives an empty text, which matches neither form and so goes
    // to sh.
    const std::string_view text(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The literal is split because "E" is a hex digit and would otherwise be taken into the \x7f
    // escape.
    return text.starts_with("#!") || text == std::string_view(
                                                 "\x7f"
                                                 "ELF",
                                                 4);
}

}  // namespace

// The names and the date are copied, so `author` and `repo` need not outlive the result; `runner`
// is kept by pointer and must.
Result<CommitHooks> CommitHooks::of(git_repository* repo, const fs::path& root, const git_signature& author,
                                    ProcessRunner& runner) {
    CommitHooks hooks(runner);
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return unexpected(DaemonError::from_git_message("repository has no working directory"));
    hooks.top_ = fs::path(workdir).lexically_normal();
    // A path ending in a slash has no filename: "/w/" becomes "/w".
    if (!hooks.top_.has_filename()) hooks.top_ = hooks.top_.parent_path();
    hooks.gitdir_ = fs::path(git_repository_path(repo)).lexically_normal();
    // An absolute setting replaces the top altogether, as operator/ does: with top "/w",
    // "team-hooks" gives "/w/team-hooks" but "/srv/h" stays "/srv/h".
    if (auto configured = configured_hooks_path(repo)) {
        // A relative path is taken from the folder hooks run in, the work tree's top.
        hooks.hooks_dir_ = hooks.top_ / *configured;
    } else {
        GitBuf common;
        if (git_repository_item_path(&common.buf, repo, GIT_REPOSITORY_ITEM_HOOKS) != 0)
            return unexpected(from_git_error());
        hooks.hooks_dir_ = fs::path(std::string(common.buf.ptr, common.buf.size));
    }
    // Taken from the repository's own git folder, since a linked work tree has its own index
    // though it shares the hooks folder.
    hooks.index_file_ = (hooks.gitdir_ / "index").string();
    // GIT_PREFIX: the folder git was started in, from the top, with a slash ("" at the top).
    std::error_code ec;
    // Both sides are resolved first, so a workspace reached through a symlink still compares as
    // inside. A failed resolution ends as an empty prefix.
    const fs::path inside = fs::weakly_canonical(root, ec).lexically_relative(fs::weakly_canonical(hooks.top_, ec));
    // With top "/w", the root "/w/sub" gives "sub/", and "/w" itself gives "." and so "".
    std::string prefix =
        inside.empty() || inside == "." || inside.string().starts_with("..") ? std::string() : inside.string() + "/";
    hooks.environment_ = {{"GIT_PREFIX", std::move(prefix)},
                          {"GIT_AUTHOR_NAME", author.name},
                          {"GIT_AUTHOR_EMAIL", author.email},
                          {"GIT_AUTHOR_DATE", git_date(author.when)}};
    return hooks;
}

std::optional<fs::path> CommitHooks::hook_path(std::string_view name) const {
    fs::path path = hooks_dir_ / std::string(name);
    struct stat st {};
    // git runs what it may execute; a file that is not executable is passed over.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

bool CommitHooks::has(std::string_view name) const { return hook_path(name).has_value(); }

fs::path CommitHooks::message_file() const { return gitdir_ / "COMMIT_EDITMSG"; }

ProcessRequest CommitHooks::request(const fs::path& hook, const std::vector<std::string>& args, bool index_file) const {
    ProcessRequest request;
    request.program = hook.string();
    request.args = args;
    if (!starts_a_program(hook)) {
        // What the system cannot start itself (a script without "#!") git hands to sh.
        request.program = "/bin/sh";
        // The script's path goes ahead of the hook's own arguments, so sh reads it as the script
        // and "$1" is still the first of them.
        request.args.insert(request.args.begin(), hook.string());
    }
    request.time_limit = kTimeLimit;
    request.working_dir = top_;
    request.environment = environment_;
    if (index_file) {
        request.environment.emplace_back("GIT_INDEX_FILE", index_file_);
        // ":" is the shell's no-op, so a git command in the hook that wants an editor returns at
        // once.
        request.environment.emplace_back("GIT_EDITOR", ":");
    }
    // Both streams end up in stderr_bytes, the only output run_checking() quotes.
    request.stdout_to_stderr = true;
    request.output_limit = kOutputLimit;
    // Passed as a callable so the runner can ask again while the hook runs; a refusal comes back
    // as `abandoned`.
    request.still_wanted = [] { return still_wanted(); };
    return request;
}

VoidResult CommitHooks::run_checking(std::string_view name, const std::vector<std::string>& args) const {
    const auto hook = hook_path(name);
    if (!hook) return Ok{};
    auto ran = runner_->run(request(*hook, args, true));
    if (!ran)
        return unexpected(DaemonError::conflict(
            fmt::format("the {} hook could not be started: {}; the commit was not made", name, ran.error().message())));
    if (ran->succeeded()) return Ok{};
    // Tested ahead of the other causes, so a hook stopped because its request ended is not
    // reported as having failed by itself.
    if (ran->abandoned)
        return unexpected(DaemonError::conflict(
            fmt::format("the {} hook was stopped: the request was given up; the commit was not made", name)));
    std::string why;
    if (ran->timed_out)
        why = fmt::format("did not finish within {} minutes",
                          std::chrono::duration_cast<std::chrono::minutes>(kTimeLimit).count());
    else if (ran->exited) why = fmt::format("exited with {}", ran->exit_status);
    else why = "was killed by a signal";
    // Output of nothing but white space trims to empty, and the message then ends without the
    // ":\n".
    const std::string output(trim_white_space(lossy_utf8(ran->stderr_bytes)));
    return unexpected(DaemonError::conflict(
        fmt::format("the {} hook {}; the commit was not made{}{}", name, why, output.empty() ? "" : ":\n", output)));
}

// The caller still waits for the hook's process to end, at most kTimeLimit, before it goes on.
void CommitHooks::run_after(std::string_view name, const std::vector<std::string>& args, std::string input,
                            bool index_file) const {
    const auto hook = hook_path(name);
    if (!hook) return;
    auto req = request(*hook, args, index_file);
    req.input = std::move(input);
    (void)runner_->run(req);
}

}  // namespace lurvik
