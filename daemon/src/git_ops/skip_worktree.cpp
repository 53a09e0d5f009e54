#include "git_ops/skip_worktree.h"

namespace lurvik {

bool skips_worktree(const git_index_entry* entry) {
    return entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool skips_worktree(git_index* index, const char* path) {
    return index != nullptr && path != nullptr && skips_worktree(git_index_get_bypath(index, path, 0));
}

SkippedEntries::SkippedEntries(git_repository* repo, git_index* index) : index_(index) {
    if (index_ != nullptr) return;
    git_index* own = nullptr;
    if (git_repository_index(&own, repo) != 0) {
        // The diff fails on the same index and says why.
        git_error_clear();
        return;
    }
    owned_.reset(own);
    index_ = own;
}

void SkippedEntries::apply(git_diff_options& opts) const {
    opts.notify_cb = &SkippedEntries::notify;
    opts.payload = const_cast<SkippedEntries*>(this);
}

int SkippedEntries::notify(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
    // Only a deletion names an index entry whose file is absent; a positive answer leaves it out.
    if (delta->status != GIT_DELTA_DELETED) return 0;
    const auto* self = static_cast<const SkippedEntries*>(payload);
    return skips_worktree(self->index_, delta->old_file.path) ? 1 : 0;
}

}  // namespace lurvik
