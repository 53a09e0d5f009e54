#include "git_ops/commit.h"

#include <string>

#include "git_ops/git_repo.h"
#include "git_ops/index_lock.h"
#include "base/text_utf8.h"

namespace lurvik {
namespace fs = std::filesystem;

Result<proto::git::CommitResp> create_commit(const fs::path& root, const proto::git::CommitReq& request) {
    const std::string message(trim_white_space(request.message));
    if (message.empty()) return unexpected(DaemonError::bad_request("commit message cannot be empty"));

    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    // The index committed is the one no other action changes until the commit is made.
    auto lock = IndexLock::acquire(repo->get());
    if (!lock) return unexpected(std::move(lock).error());
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo->get()) != 0) return unexpected(DaemonError::from_git_error());
    GitIndex index(raw_index);
    git_oid tree_id;
    if (git_index_write_tree(&tree_id, index.get()) != 0) return unexpected(DaemonError::from_git_error());
    git_tree* raw_tree = nullptr;
    if (git_tree_lookup(&raw_tree, repo->get(), &tree_id) != 0) return unexpected(DaemonError::from_git_error());
    GitTree tree(raw_tree);

    git_signature* raw_sig = nullptr;
    if (git_signature_default(&raw_sig, repo->get()) != 0)
        return unexpected(DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    const std::unique_ptr<git_signature, void (*)(git_signature*)> sig(raw_sig, git_signature_free);

    git_oid new_id;
    if (request.amend) {
        git_reference* raw_head = nullptr;
        if (git_repository_head(&raw_head, repo->get()) != 0) return unexpected(DaemonError::from_git_error());
        GitReference head(raw_head);
        git_object* raw_commit = nullptr;
        if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0)
            return unexpected(DaemonError::from_git_error());
        GitCommit commit(reinterpret_cast<git_commit*>(raw_commit));
        if (git_commit_amend(&new_id, commit.get(), "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                             tree.get()) != 0)
            return unexpected(DaemonError::from_git_error());
    } else {
        std::optional<GitCommit> parent;
        git_reference* raw_head = nullptr;
        if (git_repository_head(&raw_head, repo->get()) == 0) {
            GitReference head(raw_head);
            git_object* raw_commit = nullptr;
            if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) == 0)
                parent.emplace(reinterpret_cast<git_commit*>(raw_commit));
        }
        const git_commit* parents[1] = {parent ? parent->get() : nullptr};
        if (git_commit_create(&new_id, repo->get(), "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                              tree.get(), parent ? 1 : 0, parents) != 0)
            return unexpected(DaemonError::from_git_error());
    }
    if (auto put = lock->commit(); !put) return unexpected(std::move(put).error());
    return proto::git::CommitResp{oid_hex(&new_id)};
}

}  // namespace lurvik
