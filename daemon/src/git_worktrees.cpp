/*
 * Lists the worktrees of the git repository around a folder and marks those that are registered
 * workspaces. list_worktrees finds the repository, indexes the workspaces by path text, runs git
 * through the given runner and parses what it prints; when the run fails or gives no entry, one
 * entry is built through libgit2 instead. The index and the entries must form their path text the
 * same way, symbolic links resolved and then made valid UTF-8, or the lookup by exact text misses.
 * system_git_runner supplies a runner that starts a real process and stops reading at a time
 * limit.
 */
#include "git_worktrees.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>

#include "git_repo.h"
#include "text_util.h"

// POSIX leaves this declaration to the program. run_program passes it on, so the child inherits
// the daemon's environment.
extern char** environ;

namespace lurvik {

namespace pg = proto::git;
namespace fs = std::filesystem;

namespace {

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and by the second time it could belong to a file another thread has opened.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Gives what the program wrote to standard output, and only if it exited with 0; a failed start,
// another exit code, death by a signal or a time-out all give nullopt. Error output is discarded.
std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds time_limit) {
    int out_pipe[2];
    // Close-on-exec, so programs started by other threads meanwhile inherit neither end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    // Owned from here on, so the early return after a failed spawn closes both ends.
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 does not carry close-on-exec, so the child keeps its standard output
    // while the two original pipe ends close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out kills whatever git started too; default signal
    // handling and an empty mask, whatever the daemon's threads have set.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only with its flag here. Group 0 means a new group
    // whose id is the child's pid, which the kill on time-out relies on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // These pointers lead into `program` and `args`, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawn_rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawn_rc != 0) return std::nullopt;
    // Must come before the reading: while the daemon itself holds a write end, the pipe reports no
    // end of file and the loop would run until the deadline.
    out_write.reset();

    std::string out;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out_read.get(), POLLIN, 0};
        // Waits at most a second at a time, then works out the remaining time again. With a limit
        // of 2500 ms and a silent program the waits are about 1000, 1000 and 500 ms, and the next
        // round finds nothing left. The cap also keeps a long limit within an int.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        char buf[8192];
        const ssize_t n = ::read(out_read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // A negative pid addresses the whole group. This has to precede waitpid, because once the
    // child is reaped its number may be given to another process.
    if (timed_out) ::kill(-pid, SIGKILL);
    out_read.reset();

    int status = 0;
    // Collects the exit status, without which the child would remain as a zombie; a wait
    // interrupted by a signal is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output read before a time-out is dropped, as a listing cut short could still parse as a
    // complete one.
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string path_text(const fs::path& p) { return textutil::lossy_utf8(p.native()); }

// Symbolic links resolved; the path as given when that fails.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// The last component of a folder path, trailing separators ignored.
std::optional<std::string> last_component(const fs::path& p) {
    // "/a/b/" has an empty filename, so its parent path "/a/b" supplies "b". For "/" both are
    // empty and the result is nullopt, as it is for a name that is not UTF-8.
    fs::path name = p.filename();
    if (name.empty()) name = p.parent_path().filename();
    const std::string& text = name.native();
    if (text.empty() || !textutil::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// At most the first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < n; ++count) {
        // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so a cut does not
        // split a character: for the bytes C3 A9 61 and n = 1, `end` stops at 2.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// The branch text for the fallback entry. When HEAD cannot be resolved, as in a repository without
// commits, the text is "main (unborn)". A detached HEAD reads "detached@" plus seven hex digits
// here, while parse_listing gives plain "detached".
std::optional<std::string> branch_name_of(git_repository* repo) {
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) != 0) {
        git_error_clear();
        return "main (unborn)";
    }
    GitReference head(head_raw);
    if (git_reference_is_branch(head.get())) {
        const char* shorthand = git_reference_shorthand(head.get());
        if (!shorthand || !textutil::is_valid_utf8(shorthand)) return std::nullopt;
        return shorthand;
    }
    if (const git_oid* target = git_reference_target(head.get())) return "detached@" + oid_hex(target).substr(0, 7);
    return std::nullopt;
}

using RegisteredMap = std::map<std::string, std::string>;  // canonical root text -> workspace id

std::optional<std::string> registered_id(const RegisteredMap& map, const std::string& root_path) {
    auto it = map.find(root_path);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Reads blocks of lines that end at a blank line, collecting fields until `finish` turns them into
// an entry. The lines "worktree /r", "HEAD 0123456789" and "branch refs/heads/dev" become root
// path "/r" (if that is canonical), head "0123456" and branch "dev". Lines of other kinds are
// skipped.
std::vector<pg::GitWorktreeEntry> parse_listing(std::string_view raw, const RegisteredMap& registered) {
    const std::string text = textutil::lossy_utf8(raw);
    std::vector<pg::GitWorktreeEntry> entries;
    std::optional<std::string> path, head, branch;
    bool bare = false;

    auto finish = [&] {
        // A block without a path, such as one between two blank lines, and a bare repository,
        // which has no working folder, add no entry; the fields are still cleared for the next
        // block.
        if (path && !bare) {
            std::error_code ec;
            const fs::path listed(*path);
            const fs::path canonical = fs::canonical(listed, ec);
            pg::GitWorktreeEntry e;
            // Resolving fails for a worktree whose folder is gone; it is still listed, under the
            // path git printed.
            e.root_path = ec ? *path : path_text(canonical);
            e.name = last_component(ec ? listed : canonical).value_or("worktree");
            e.branch = branch;
            e.head_sha = head;
            // Git lists the main worktree first. This must be read before the push_back below,
            // while `entries` is still empty for the first entry.
            e.is_main = entries.empty();
            e.registered_workspace_id = registered_id(registered, e.root_path);
            entries.push_back(std::move(e));
        }
        path.reset();
        head.reset();
        branch.reset();
        bare = false;
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string_view line = textutil::trim(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty()) finish();
        else if (line.starts_with("worktree ")) path = std::string(line.substr(9));
        else if (line.starts_with("HEAD ")) head = first_chars(line.substr(5), 7);
        else if (line.starts_with("branch ")) {
            std::string_view b = line.substr(7);
            if (b.starts_with("refs/heads/")) b.remove_prefix(11);
            branch = std::string(b);
        } else if (line == "bare") bare = true;
        else if (line == "detached") branch = "detached";
    }
    // Covers a last block with no blank line after it. If there was one, `path` is already reset
    // and nothing is added twice.
    finish();
    return entries;
}

// Builds a single entry without running git. A bare repository has no working folder and gives an
// empty list.
std::vector<pg::GitWorktreeEntry> fallback_entry(git_repository* repo, const RegisteredMap& registered) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return {};
    pg::GitWorktreeEntry e;
    const fs::path dir(workdir);
    e.name = last_component(dir).value_or("workspace");
    std::error_code ec;
    const fs::path canonical = fs::canonical(dir, ec);
    e.root_path = path_text(ec ? dir : canonical);
    e.branch = branch_name_of(repo);
    git_reference* head_raw = nullptr;
    // With an unresolvable HEAD the entry keeps no head_sha, while its branch still says "main
    // (unborn)".
    if (git_repository_head(&head_raw, repo) == 0) {
        GitReference head(head_raw);
        if (const git_oid* target = git_reference_target(head.get())) e.head_sha = oid_hex(target).substr(0, 7);
    }
    git_error_clear();
    e.is_main = true;
    e.registered_workspace_id = registered_id(registered, e.root_path);
    return {std::move(e)};
}

}  // namespace

// The returned function holds its own copy of the program name, so it can outlive the caller's
// string.
GitProgramRunner system_git_runner(std::string program, std::chrono::milliseconds time_limit) {
    return [program = std::move(program), time_limit](const std::vector<std::string>& args) {
        return run_program(program, args, time_limit);
    };
}

// A folder outside any repository is an empty list, not an error. A failure to list the workspaces
// is passed on, whereas a failed git run only leads to the fallback.
Result<std::vector<pg::GitWorktreeEntry>> list_worktrees(const fs::path& root,
                                                         const RegisteredWorkspaceLister& list_registered,
                                                         const GitProgramRunner& run_git) {
    auto repo = discover_repo(root);
    if (!repo) return std::vector<pg::GitWorktreeEntry>{};

    auto workspaces = list_registered();
    if (!workspaces) return unexpected(std::move(workspaces).error());
    // Most recently opened first; on a shared folder the later workspace wins.
    RegisteredMap registered;
    for (const auto& w : *workspaces) registered[path_text(canonical_or_same(w.root_path))] = w.id;

    if (auto listing = run_git({"-C", path_text(root), "worktree", "list", "--porcelain"})) {
        auto entries = parse_listing(*listing, registered);
        if (!entries.empty()) return entries;
    }
    return fallback_entry(repo->get(), registered);
}

}  // namespace lurvik
