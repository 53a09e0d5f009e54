#include "git_ops/refs/git_branches.h"

#include <git2/sys/refdb_backend.h>

#include <optional>

#include "git_ops/refs/git_history_handles.h"
#include "git_ops/repository/git_error.h"

namespace lurvik {

namespace {

// libgit2 keeps what it read of packed-refs and reports a line it cannot read only at the read
// that meets it, so a later listing would go on without the refs past that line. A fresh
// reading of the refs says so each time, as git does.
VoidResult refs_readable(git_repository* repo) {
    git_refdb_backend* backend = nullptr;
    if (git_refdb_backend_fs(&backend, repo) != 0) return unexpected(from_git_error());
    git_reference_iterator* it = nullptr;
    const int rc = backend->iterator(&it, backend, nullptr);
    std::optional<DaemonError> failed;
    if (rc != 0) failed = from_git_error();
    if (it) it->free(it);
    backend->free(backend);
    if (failed) return unexpected(std::move(*failed));
    return Ok{};
}

}  // namespace

VoidResult for_each_branch(git_repository* repo, git_branch_t type,
                           const std::function<void(git_reference* ref, git_branch_t kind)>& fn) {
    if (auto readable = refs_readable(repo); !readable) return readable;
    git_branch_iterator* raw = nullptr;
    if (git_branch_iterator_new(&raw, repo, type) != 0) return unexpected(from_git_error());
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
    git_error_clear();
    return Ok{};
}

}  // namespace lurvik
