/*
 * Builds the list of refs a comparison can start from: HEAD, its parent when there is one, then
 * the branches in order of rank. Branches come from `for_each_branch`, local before remote, and
 * are gathered apart from the HEAD rows so that sorting and the row limit touch only them. The
 * `known` set is shared by all the steps and keeps a name from being offered twice.
 */
#include "git_ops/refs/git_compare_refs.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/text_utf8.h"
#include "git_ops/refs/git_branches.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/shallow_roots.h"

namespace lurvik {

namespace pg = proto::git;

namespace {

// Lower comes first. The well-known names win whatever their kind; other local branches (10)
// precede other remote ones (20), so "main", "origin/main", "topic", "origin/dev" is a sorted
// order.
int branch_rank(const std::string& name, pg::GitRefKind kind) {
    if (name == "main") return 0;
    if (name == "master") return 1;
    if (name == "develop") return 2;
    if (name == "origin/main") return 3;
    if (name == "origin/master") return 4;
    return kind == pg::GitRefKind::LocalBranch ? 10 : 20;
}

std::string short_hex(const git_oid* oid) { return oid_hex(oid).substr(0, 7); }

// A HEAD that resolves to no commit counts as no shallow root; the lookup of HEAD~1 then fails by
// itself and adds no row.
bool head_is_shallow_root(git_repository* r) {
    git_oid head;
    if (git_reference_name_to_id(&head, r, "HEAD") != 0) {
        git_error_clear();
        return false;
    }
    return ShallowRoots::of(r).contains(head);
}

}  // namespace

Result<std::vector<pg::GitRefOption>> list_compare_refs(const std::filesystem::path& root) {
    auto repo = discover_repo(root);
    // Where no repository is found the answer is an empty list, not an error.
    if (!repo) return std::vector<pg::GitRefOption>{};
    return list_compare_refs(repo->get());
}

Result<std::vector<pg::GitRefOption>> list_compare_refs(git_repository* r) {
    std::vector<pg::GitRefOption> rows;
    std::unordered_set<std::string> known;

    // Stays when HEAD cannot be resolved, as before the first commit; the HEAD row is listed
    // either way.
    std::string head_short = "unborn";
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, r) == 0) {
        GitReference head(head_raw);
        if (const git_oid* target = git_reference_target(head.get())) head_short = short_hex(target);
    }
    known.insert("HEAD");
    rows.push_back({"HEAD", "HEAD (Working Tree)", pg::GitRefKind::Head, head_short});

    // A shallow clone's boundary commit has no parent to offer, as git resolves HEAD~1.
    git_object* prev_raw = nullptr;
    if (!head_is_shallow_root(r) && git_revparse_single(&prev_raw, r, "HEAD~1") == 0) {
        GitObject prev(prev_raw);
        known.insert("HEAD~1");
        rows.push_back(
            {"HEAD~1", "HEAD~1 (Previous Commit)", pg::GitRefKind::Head, short_hex(git_object_id(prev.get()))});
    }

    std::vector<pg::GitRefOption> branches;
    for (git_branch_t type : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
        auto listed = for_each_branch(r, type, [&](git_reference* ref, git_branch_t) {
            const char* name_raw = nullptr;
            if (git_branch_name(&name_raw, ref) != 0 || !name_raw) return;
            std::string name = name_raw;
            // A remote's HEAD, such as "origin/HEAD", is left out. As local branches are walked
            // first, a local one named "origin/main" hides the remote one of that name.
            if (!is_valid_utf8(name) || name.ends_with("/HEAD") || known.contains(name)) return;
            known.insert(name);
            // Stays empty for a ref that does not lead to a commit; its row is still listed.
            std::string sha;
            git_object* peeled_raw = nullptr;
            if (git_reference_peel(&peeled_raw, ref, GIT_OBJECT_COMMIT) == 0) {
                GitObject peeled(peeled_raw);
                sha = short_hex(git_object_id(peeled.get()));
            }
            const auto kind = type == GIT_BRANCH_LOCAL ? pg::GitRefKind::LocalBranch : pg::GitRefKind::RemoteBranch;
            branches.push_back({name, name, kind, std::move(sha)});
        });
        if (!listed) return unexpected(std::move(listed).error());
    }
    git_error_clear();

    std::stable_sort(branches.begin(), branches.end(), [](const pg::GitRefOption& a, const pg::GitRefOption& b) {
        const int ra = branch_rank(a.name, a.kind), rb = branch_rank(b.name, b.kind);
        if (ra != rb) return ra < rb;
        return a.name < b.name;  // byte order: char_traits<char> compares as unsigned
    });
    // Cut only after sorting, so the limit drops the lowest-ranked names; the HEAD rows do not
    // count towards it.
    if (branches.size() > kMaxCompareBranchRows) branches.resize(kMaxCompareBranchRows);
    rows.insert(rows.end(), std::make_move_iterator(branches.begin()), std::make_move_iterator(branches.end()));
    return rows;
}

}  // namespace lurvik
