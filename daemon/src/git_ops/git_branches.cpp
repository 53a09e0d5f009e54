#include "git_ops/git_branches.h"

#include "git_ops/git_history_handles.h"

namespace lurvik {

void for_each_branch(git_repository* repo, git_branch_t type,
                     const std::function<void(git_reference* ref, git_branch_t kind)>& fn) {
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, repo, type) != 0) return;
    GitBranchIterator it(raw);
    // The iterator moves past an unreadable entry; the bound only guards against a
    // backend that keeps failing on the same one.
    int failures_in_a_row = 0;
    for (;;) {
        git_reference* ref = nullptr;
        git_branch_t kind{};
        const int rc = git_branch_next(&ref, &kind, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) {
            if (++failures_in_a_row > 1000) break;
            continue;
        }
        failures_in_a_row = 0;
        GitReference owned(ref);
        fn(owned.get(), kind);
    }
}

}  // namespace lurvik
