#include "git_ops/commit.h"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/text_utf8.h"
#include "git_ops/commit_hooks.h"
#include "git_ops/git_error.h"
#include "git_ops/git_repo.h"
#include "git_ops/index_lock.h"
#include "git_ops/intent_to_add.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

// A message file bigger than this is not read back.
constexpr std::size_t kMessageFileLimit = 8u << 20;

// `text` cleaned as git cleans a message it did not open an editor for: trailing white space
// of each line, blank lines at either end and repeated blank lines go; it ends in a newline.
std::string prettified(const std::string& text) {
    GitBuf out;
    if (git_message_prettify(&out.buf, text.c_str(), 0, '#') != 0) {
        git_error_clear();
        return text;
    }
    return std::string(out.buf.ptr, out.buf.size);
}

// The commits a merge in progress brings in (MERGE_HEAD), in their order; none outside a merge.
Result<std::vector<GitCommit>> merge_heads(git_repository* repo) {
    std::vector<git_oid> ids;
    const int rc = git_repository_mergehead_foreach(
        repo,
        [](const git_oid* id, void* payload) {
            static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
            return 0;
        },
        &ids);
    if (rc != 0 && rc != GIT_ENOTFOUND) return unexpected(from_git_error());
    std::vector<GitCommit> out;
    for (const auto& id : ids) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) != 0) return unexpected(from_git_error());
        out.emplace_back(raw);
    }
    return out;
}

// The files git itself removes once a merge is committed. Only these: a rebase, a bisection
// or a cherry-pick in progress keeps its own state.
void end_merge(git_repository* repo) {
    const fs::path git_dir = git_repository_path(repo);
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "AUTO_MERGE"}) ::unlink((git_dir / name).c_str());
}

std::optional<GitCommit> head_commit_of(git_repository* repo) {
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repo) != 0) return std::nullopt;
    GitReference head(raw_head);
    git_object* raw_commit = nullptr;
    if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
    return GitCommit(reinterpret_cast<git_commit*>(raw_commit));
}

// The tree git commits from the index: entries only marked to be added have no content yet and
// stay out of it (in the index still).
Result<git_oid> committed_tree(git_repository* repo, git_index* index) {
    auto without = index_without_intents(index);
    if (!without) return unexpected(std::move(without).error());
    git_oid id;
    const int rc = *without ? git_index_write_tree_to(&id, (*without)->get(), repo) : git_index_write_tree(&id, index);
    if (rc != 0) return unexpected(from_git_error());
    return id;
}

// git's refusal of an index that still holds conflicts, naming the paths.
VoidResult refuse_unmerged(git_index* index) {
    if (!git_index_has_conflicts(index)) return Ok{};
    std::vector<std::string> paths;
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (git_index_entry_stage(e) == 0) continue;
        std::string path = lossy_utf8(e->path);
        if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
    }
    constexpr std::size_t kNamed = 20;
    std::string named;
    for (std::size_t i = 0; i < std::min(paths.size(), kNamed); ++i) named += (i ? ", " : "") + paths[i];
    if (paths.size() > kNamed) named += fmt::format(" and {} more", paths.size() - kNamed);
    return unexpected(DaemonError::conflict(
        fmt::format("cannot commit: {} unmerged {} ({}); resolve the conflicts and stage the result first",
                    paths.size(), paths.size() == 1 ? "path" : "paths", named)));
}

// The message as the message hooks leave it: written to COMMIT_EDITMSG as git writes it, handed to
// prepare-commit-msg ("message": it came with the command) and then commit-msg, read back and
// cleaned as git cleans a message it did not open an editor for. Unchanged, it stays as given.
Result<std::string> message_through_hooks(const CommitHooks& hooks, const std::string& message) {
    const fs::path file = hooks.message_file();
    const std::string& written = message;
    if (auto put = write_whole_file(file, written); !put) return unexpected(std::move(put).error());
    if (auto checked = hooks.run_checking("prepare-commit-msg", {file.string(), "message"}); !checked)
        return unexpected(std::move(checked).error());
    if (auto checked = hooks.run_checking("commit-msg", {file.string()}); !checked)
        return unexpected(std::move(checked).error());
    auto read = read_whole_file(file, kMessageFileLimit);
    if (!read) return unexpected(std::move(read).error());
    if (*read == written) return message;
    std::string edited = prettified(*read);
    if (edited.empty()) return unexpected(DaemonError::bad_request("Aborting commit due to empty commit message."));
    return edited;
}

}  // namespace

VoidResult check_commit_message(const proto::git::CommitReq& request) {
    if (trim_white_space(request.message).empty())
        return unexpected(DaemonError::bad_request("commit message cannot be empty"));
    return Ok{};
}

Result<proto::git::CommitResp> create_commit(const fs::path& root, const proto::git::CommitReq& request,
                                             ProcessRunner& runner) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return create_commit(repo->get(), root, request, runner);
}

Result<proto::git::CommitResp> create_commit(git_repository* repo, const fs::path& root,
                                             const proto::git::CommitReq& request, ProcessRunner& runner) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    // Cleaned as `git commit -m` cleans it.
    std::string message = prettified(std::string(trim_white_space(request.message)));
    if (git_repository_is_bare(repo))
        return unexpected(DaemonError::bad_request(
            fmt::format("cannot commit in the bare repository at '{}': it has no working tree", root.string())));
    git_signature* raw_sig = nullptr;
    if (git_signature_default(&raw_sig, repo) != 0)
        return unexpected(
            DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    const std::unique_ptr<git_signature, void (*)(git_signature*)> sig(raw_sig, git_signature_free);
    auto hooks = CommitHooks::of(repo, root, *sig, runner);
    if (!hooks) return unexpected(std::move(hooks).error());
    if (hooks->has("pre-commit")) {
        // git refuses an unmerged index before any hook runs.
        auto lock = IndexLock::acquire(repo);
        if (!lock) return unexpected(std::move(lock).error());
        git_index* raw_index = nullptr;
        if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
        GitIndex index(raw_index);
        if (auto merged = refuse_unmerged(index.get()); !merged) return unexpected(std::move(merged).error());
    }
    // Run as git runs it, with the index unlocked: what the hook stages is committed.
    if (auto checked = hooks->run_checking("pre-commit", {}); !checked) return unexpected(std::move(checked).error());

    std::optional<GitCommit> parent = head_commit_of(repo);
    std::optional<GitTree> tree;
    std::vector<GitCommit> merging;
    {
        // The index committed is the one no other action changes until its tree is written.
        auto lock = IndexLock::acquire(repo);
        if (!lock) return unexpected(std::move(lock).error());
        git_index* raw_index = nullptr;
        if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
        GitIndex index(raw_index);
        if (auto merged = refuse_unmerged(index.get()); !merged) return unexpected(std::move(merged).error());
        auto written = committed_tree(repo, index.get());
        if (!written) return unexpected(std::move(written).error());
        const git_oid tree_id = *written;
        git_tree* raw_tree = nullptr;
        if (git_tree_lookup(&raw_tree, repo, &tree_id) != 0) return unexpected(from_git_error());
        tree.emplace(raw_tree);
        // A merge in progress is committed with the commits it brings in as further parents.
        auto heads = merge_heads(repo);
        if (!heads) return unexpected(std::move(heads).error());
        merging = std::move(*heads);
        if (request.amend) {
            if (!merging.empty())
                return unexpected(DaemonError::bad_request("a merge is in progress: commit it before amending"));
            if (!parent) {
                // No commit to amend: git's own words for why.
                git_reference* raw_head = nullptr;
                if (git_repository_head(&raw_head, repo) != 0) return unexpected(from_git_error());
                GitReference head(raw_head);
                git_object* raw_commit = nullptr;
                if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0)
                    return unexpected(from_git_error());
                GitObject peeled(raw_commit);
                return unexpected(DaemonError::from_git_message("HEAD does not name a commit to amend"));
            }
        } else {
            const bool nothing_staged = parent ? git_oid_equal(&tree_id, git_commit_tree_id(parent->get()))
                                               : git_tree_entrycount(tree->get()) == 0;
            if (merging.empty() && nothing_staged) return unexpected(DaemonError::bad_request("nothing to commit"));
        }
        if (auto put = lock->commit(); !put) return unexpected(std::move(put).error());
    }

    if (hooks->has("prepare-commit-msg") || hooks->has("commit-msg")) {
        auto edited = message_through_hooks(*hooks, message);
        if (!edited) return unexpected(std::move(edited).error());
        message = std::move(*edited);
    }

    git_oid new_id;
    if (request.amend) {
        if (git_commit_amend(&new_id, parent->get(), "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                             tree->get()) != 0)
            return unexpected(from_git_error());
    } else {
        std::vector<const git_commit*> parents;
        if (parent) parents.push_back(parent->get());
        for (const auto& m : merging) parents.push_back(m.get());
        if (git_commit_create(&new_id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(), tree->get(),
                              parents.size(), parents.data()) != 0)
            return unexpected(from_git_error());
        if (!merging.empty()) end_merge(repo);
    }
    hooks->run_after("post-commit", {}, {}, true);
    if (request.amend)
        hooks->run_after("post-rewrite", {"amend"},
                         fmt::format("{} {}\n", oid_hex(git_commit_id(parent->get())), oid_hex(&new_id)), false);
    return proto::git::CommitResp{oid_hex(&new_id)};
}

}  // namespace lurvik
