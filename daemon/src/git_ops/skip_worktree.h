#pragma once
// Index entries git never compares with the working tree: those marked skip-worktree (a sparse
// checkout marks so the files it leaves out of the working tree). libgit2 passes over their
// edits but lists such an entry deleted when its file is absent; git lists nothing, stages
// nothing and restores nothing there.

#include <git2.h>

#include "git_ops/git_repo.h"

namespace lurvik {

// Whether the entry is marked skip-worktree.
bool skips_worktree(const git_index_entry* entry);
// Whether `index` holds `path` (stage 0) marked skip-worktree.
bool skips_worktree(git_index* index, const char* path);

// Passes over, in a diff of the working tree, the deletions of entries marked skip-worktree.
// Lives as long as the diffs made with the options it set.
class SkippedEntries {
public:
    // For diffs against `index`, or against the repository's own index when null.
    SkippedEntries(git_repository* repo, git_index* index);
    SkippedEntries(const SkippedEntries&) = delete;
    SkippedEntries& operator=(const SkippedEntries&) = delete;

    // Sets the options' notify callback (diffs of the working tree use no other).
    void apply(git_diff_options& opts) const;

private:
    static int notify(const git_diff* diff_so_far, const git_diff_delta* delta, const char* matched_pathspec,
                      void* payload);

    GitIndex owned_;
    git_index* index_ = nullptr;
};

}  // namespace lurvik
