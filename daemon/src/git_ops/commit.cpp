#include "git_ops/commit.h"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text_utf8.h"
#include "git_ops/git_error.h"
#include "git_ops/git_repo.h"
#include "git_ops/index_lock.h"
#include "git_ops/intent_to_add.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

VoidResult check_commit_message(const proto::git::CommitReq& request) {
    if (trim_white_space(request.message).empty())
        return unexpected(DaemonError::bad_request("commit message cannot be empty"));
    return Ok{};
}

Result<proto::git::CommitResp> create_commit(const fs::path& root, const proto::git::CommitReq& request) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return create_commit(repo->get(), root, request);
}

Result<proto::git::CommitResp> create_commit(git_repository* repo, const fs::path& root,
                                             const proto::git::CommitReq& request) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    const std::string message(trim_white_space(request.message));
    if (git_repository_is_bare(repo))
        return unexpected(DaemonError::bad_request(
            fmt::format("cannot commit in the bare repository at '{}': it has no working tree", root.string())));
    // The index committed is the one no other action changes until the commit is made.
    auto lock = IndexLock::acquire(repo);
    if (!lock) return unexpected(std::move(lock).error());
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
    GitIndex index(raw_index);
    auto written = committed_tree(repo, index.get());
    if (!written) return unexpected(std::move(written).error());
    const git_oid tree_id = *written;
    git_tree* raw_tree = nullptr;
    if (git_tree_lookup(&raw_tree, repo, &tree_id) != 0) return unexpected(from_git_error());
    GitTree tree(raw_tree);

    git_signature* raw_sig = nullptr;
    if (git_signature_default(&raw_sig, repo) != 0)
        return unexpected(
            DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    const std::unique_ptr<git_signature, void (*)(git_signature*)> sig(raw_sig, git_signature_free);

    // A merge in progress is committed with the commits it brings in as further parents.
    auto merging = merge_heads(repo);
    if (!merging) return unexpected(std::move(merging).error());
    git_oid new_id;
    if (request.amend) {
        if (!merging->empty())
            return unexpected(DaemonError::bad_request("a merge is in progress: commit it before amending"));
        git_reference* raw_head = nullptr;
        if (git_repository_head(&raw_head, repo) != 0) return unexpected(from_git_error());
        GitReference head(raw_head);
        git_object* raw_commit = nullptr;
        if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0) return unexpected(from_git_error());
        GitCommit commit(reinterpret_cast<git_commit*>(raw_commit));
        if (git_commit_amend(&new_id, commit.get(), "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                             tree.get()) != 0)
            return unexpected(from_git_error());
    } else {
        const std::optional<GitCommit> parent = head_commit_of(repo);
        const bool nothing_staged =
            parent ? git_oid_equal(&tree_id, git_commit_tree_id(parent->get())) : git_tree_entrycount(tree.get()) == 0;
        if (merging->empty() && nothing_staged) return unexpected(DaemonError::bad_request("nothing to commit"));
        std::vector<const git_commit*> parents;
        if (parent) parents.push_back(parent->get());
        for (const auto& m : *merging) parents.push_back(m.get());
        if (git_commit_create(&new_id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(), tree.get(),
                              parents.size(), parents.data()) != 0)
            return unexpected(from_git_error());
        if (!merging->empty()) end_merge(repo);
    }
    if (auto put = lock->commit(); !put) return unexpected(std::move(put).error());
    return proto::git::CommitResp{oid_hex(&new_id)};
}

}  // namespace lurvik
