/*
 * Turns the porcelain output of `git worktree list` into entries, each marked with the workspace
 * registered on the same folder. list_worktrees finds the repository, asks for the workspaces and
 * then runs git through the given runner; only when that yields no entry is the open repository
 * read through libgit2 instead. Registered and listed roots are both resolved and turned into text
 * before they meet, so matching them is a plain string lookup.
 */
#include "git_ops/repository/git_worktrees.h"

#include <map>
#include <string_view>

#include "base/text_utf8.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/repo_head.h"
#include "os/process_runner.h"

namespace lurvik {

namespace pg = proto::git;
namespace fs = std::filesystem;

namespace {

// The last component of a folder path, trailing separators ignored.
std::optional<std::string> last_component(const fs::path& p) {
    // A path ending in a separator has an empty filename: for "/srv/repo/" the parent path is
    // "/srv/repo", which gives "repo". For "/" both are empty and the result is none, so callers
    // supply a default name.
    fs::path name = p.filename();
    if (name.empty()) name = p.parent_path().filename();
    const std::string& text = name.native();
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

// At most the first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    // `end` counts bytes and `count` characters: the inner loop passes the continuation bytes
    // (10xxxxxx), so the cut never splits a character of valid text.
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < n; ++count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// Canonical root text to workspace id: listed worktrees are compared as the text they are
// answered with.
using RegisteredMap = std::map<std::string, std::string>;

std::optional<std::string> registered_id(const RegisteredMap& map, const std::string& root_path) {
    auto it = map.find(root_path);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Gathers the lines of one record in `path`, `head`, `branch` and `bare` until an empty line ends
// it. Lines with other keywords, such as "locked", are ignored.
std::vector<pg::GitWorktreeEntry> parse_listing(std::string_view raw, const RegisteredMap& registered) {
    const std::string text = lossy_utf8(raw);
    std::vector<pg::GitWorktreeEntry> entries;
    std::optional<std::string> path, head, branch;
    bool bare = false;

    // A bare repository is listed as git lists it: the main worktree, with no HEAD of its own.
    auto finish = [&] {
        // A record without a "worktree" line adds no entry, so a listing made only of such records
        // comes back empty and the caller falls back.
        if (path) {
            std::error_code ec;
            const fs::path listed(*path);
            const fs::path canonical = fs::canonical(listed, ec);
            pg::GitWorktreeEntry e;
            // A folder that cannot be resolved, such as a deleted worktree, is still listed, under
            // the text git gave.
            e.root_path = ec ? *path : path_text(canonical);
            e.name = last_component(ec ? listed : canonical).value_or("worktree");
            if (!bare) {
                e.branch = branch;
                e.head_sha = head;
            }
            // Git lists the main worktree first, so this has to be read before the entry is added.
            e.is_main = entries.empty();
            e.registered_workspace_id = registered_id(registered, e.root_path);
            entries.push_back(std::move(e));
        }
        // Cleared even when nothing was added, or a value would leak into the next record.
        path.reset();
        head.reset();
        branch.reset();
        bare = false;
    };

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // Trimming drops the "\r" of a "\r\n" ending, so a line holding only that still ends a
        // record.
        const std::string_view line = trim_white_space(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty()) finish();
        else if (line.starts_with("worktree ")) path = std::string(line.substr(9));
        else if (line.starts_with("HEAD ")) head = first_chars(line.substr(5), 7);
        else if (line.starts_with("branch ")) {
            // "refs/heads/feature/x" becomes "feature/x"; a name without the prefix is kept whole.
            std::string_view b = line.substr(7);
            if (b.starts_with("refs/heads/")) b.remove_prefix(11);
            branch = std::string(b);
        } else if (line == "bare") bare = true;
        else if (line == "detached") branch = "detached";
    }
    // Adds a last record that no empty line closed; after a closed one `path` is unset and this
    // adds nothing.
    finish();
    return entries;
}

std::vector<pg::GitWorktreeEntry> fallback_entry(git_repository* repo, const RegisteredMap& registered) {
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no working folder to stand in, so the list is empty.
    if (!workdir) return {};
    pg::GitWorktreeEntry e;
    const fs::path dir(workdir);
    e.name = last_component(dir).value_or("workspace");
    std::error_code ec;
    const fs::path canonical = fs::canonical(dir, ec);
    e.root_path = path_text(ec ? dir : canonical);
    e.branch = resolve_branch_name(repo);
    git_reference* head_raw = nullptr;
    // Fails on a branch without commits, which leaves head_sha unset.
    if (git_repository_head(&head_raw, repo) == 0) {
        GitReference head(head_raw);
        if (const git_oid* target = git_reference_target(head.get())) e.head_sha = oid_hex(target).substr(0, 7);
    }
    // Drops the error a failed HEAD lookup leaves on this thread, so that it is not read later as
    // the message of another failure.
    git_error_clear();
    e.is_main = true;
    e.registered_workspace_id = registered_id(registered, e.root_path);
    return {std::move(e)};
}

}  // namespace

GitProgramRunner git_program_runner(ProcessRunner& processes, std::string program,
                                    std::chrono::milliseconds time_limit) {
    return [&processes, program = std::move(program), time_limit](const std::vector<std::string>& args) {
        auto run = processes.run({program, args, time_limit});
        // Output of a run that failed is dropped whole, however much was printed.
        if (!run || !run->succeeded()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(run->stdout_bytes));
    };
}

Result<std::vector<pg::GitWorktreeEntry>> list_worktrees(const fs::path& root,
                                                         const RegisteredWorkspaceLister& list_registered,
                                                         const GitProgramRunner& run_git) {
    auto repo = discover_repo(root);
    if (!repo) return std::vector<pg::GitWorktreeEntry>{};
    return list_worktrees(repo->get(), root, list_registered, run_git);
}

Result<std::vector<pg::GitWorktreeEntry>> list_worktrees(git_repository* repo, const fs::path& root,
                                                         const RegisteredWorkspaceLister& list_registered,
                                                         const GitProgramRunner& run_git) {
    auto workspaces = list_registered();
    if (!workspaces) return unexpected(std::move(workspaces).error());
    // Most recently opened first; on a shared folder the later workspace wins.
    RegisteredMap registered;
    // Assignment overwrites an earlier id for the same folder, where emplace would keep the first.
    for (const auto& w : *workspaces) registered[path_text(canonical_or_self(w.root_path))] = w.id;

    if (auto listing = run_git({"-C", path_text(root), "worktree", "list", "--porcelain"})) {
        auto entries = parse_listing(*listing, registered);
        if (!entries.empty()) return entries;
    }
    return fallback_entry(repo, registered);
}

}  // namespace lurvik
