// What HEAD names: its tree and its branch.
#include "git_ops/repository/repo_head.h"

#include <string_view>

#include "base/text_utf8.h"

namespace lurvik {

// Each raw libgit2 handle goes to its owning wrapper right after the call that filled it, before
// the next early return. Peeling turns whatever HEAD resolves to into a commit, whose tree is then
// loaded.
std::optional<GitTree> head_tree(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) != 0) return std::nullopt;
    GitReference head_ref(head);
    git_object* commit = nullptr;
    if (git_reference_peel(&commit, head, GIT_OBJECT_COMMIT) != 0) return std::nullopt;
    GitObject commit_obj(commit);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, reinterpret_cast<git_commit*>(commit)) != 0) return std::nullopt;
    return GitTree(tree);
}

namespace {

// The branch an unborn HEAD names ("trunk (unborn)" after `git init -b trunk`).
std::string unborn_branch_name(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") != 0) return "main (unborn)";
    GitReference owned(head);
    const char* target = git_reference_symbolic_target(head);
    constexpr std::string_view kHeads = "refs/heads/";
    // The null check has to come first, since a string_view cannot be built from a null pointer.
    // The prefix check makes the cut below valid: "refs/heads/trunk" loses 11 characters and gives
    // "trunk (unborn)".
    if (target == nullptr || !std::string_view(target).starts_with(kHeads) || !is_valid_utf8(target))
        return "main (unborn)";
    return std::string(std::string_view(target).substr(kHeads.size())) + " (unborn)";
}

}  // namespace

std::optional<std::string> resolve_branch_name(git_repository* repo) {
    git_reference* head = nullptr;
    // This fails for an unborn HEAD, which names a branch without a commit, and the fallback then
    // reads HEAD itself without resolving it.
    if (git_repository_head(&head, repo) != 0) return unborn_branch_name(repo);
    GitReference head_ref(head);
    if (git_reference_is_branch(head)) {
        const char* shorthand = git_reference_shorthand(head);
        if (shorthand == nullptr || !is_valid_utf8(shorthand)) return std::nullopt;
        return std::string(shorthand);
    }
    const git_oid* target = git_reference_target(head);
    if (target == nullptr) return std::nullopt;
    return "detached@" + oid_hex(target).substr(0, 7);
}

// The branch can be none while is_repo is true, for example when its name is not valid UTF-8.
RepoMeta quick_repo_meta(const std::filesystem::path& path) {
    auto repo = discover_repo(path);
    if (!repo) return {};
    return {true, resolve_branch_name(repo->get())};
}

}  // namespace lurvik
