#pragma once
// Index entries git never compares with the working tree: those marked skip-worktree (a sparse
// checkout marks so the files it leaves out of the working tree). libgit2 passes over their
// edits but lists such an entry deleted when its file is absent; git lists nothing, stages
// nothing and restores nothing there.

#include <git2.h>

#include <string>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/case_aliases.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/ignored_as_git.h"
#include "git_ops/repository/nested_repos.h"

namespace lurvik {

// Whether the entry is marked skip-worktree.
bool skips_worktree(const git_index_entry* entry);
// Whether `index` holds `path` (stage 0) marked skip-worktree.
bool skips_worktree(git_index* index, const char* path);

// Whether git takes the index's entry at `path` for the file without reading it: an entry marked
// assume-unchanged, or skip-worktree (in a sparse checkout only while its file is absent, as git
// compares the files present there). A diff against HEAD then shows the entry's content.
bool index_stands_for_file(git_repository* repo, const char* path);

// Whether the work tree is a sparse checkout (core.sparseCheckout, its own config.worktree first).
bool sparse_checkout_on(git_repository* repo);
// Whether its patterns are cone patterns (core.sparseCheckoutCone, read alike).
bool sparse_checkout_cone(git_repository* repo);

// Makes libgit2 look the index's entries up by their exact names, as git does with core.ignoreCase
// on a file system that tells case apart (case_aliases.h). As git reads the index in a sparse
// checkout (core.sparseCheckout): clears, in `index` in memory
// only, the skip-worktree mark of each entry whose file is present, so that diffs compare it with
// its file. Writes the entries: never call it on an index another thread is diffing.
void compare_present_entries(git_repository* repo, git_index* index);
// The same on the repository's own index, read again first when its file changed (as a status
// list reads it).
void compare_present_entries(git_repository* repo);

// Passes over, in a diff of the working tree, the deletions of entries marked skip-worktree and
// the untracked files git takes for tracked ones (case_aliases.h), notes the untracked folders it
// is offered as one delta (nested_repos.h) and the untracked ignore files it lists, for the files
// git lists untracked that libgit2 took for ignored (ignored_as_git.h). Lives as long as the diffs
// made with the options it set; one diff at a time.
class SkippedEntries {
public:
    // For diffs against `index`, or against the repository's own index when null; unless
    // `prepared` (the caller ran compare_present_entries, and the index is shared), the index's
    // present entries are first compared as git compares them (the repository's own index read
    // again first when its file changed).
    SkippedEntries(git_repository* repo, git_index* index, bool prepared = false);
    SkippedEntries(const SkippedEntries&) = delete;
    SkippedEntries& operator=(const SkippedEntries&) = delete;

    // Sets the options' notify callback (diffs of the working tree use no other).
    void apply(git_diff_options& opts) const;
    // The untracked folders holding a repository that git lists and `diff` (made with the options)
    // left out, repository-relative and ending in '/', in path order.
    std::vector<std::string> left_out_repositories(git_repository* repo, git_diff* diff) const {
        return offered_.left_out_of(repo, diff);
    }
    // Adds to `diff` (made with `opts`, as apply() set them) the files git lists untracked that
    // libgit2 left out as ignored (IgnoredTakenBack).
    VoidResult add_taken_back(git_repository* repo, git_diff* diff, const git_diff_options& opts) const {
        return taken_back_.add_to(repo, index_, diff, opts);
    }

private:
    static int notify(const git_diff* diff_so_far, const git_diff_delta* delta, const char* matched_pathspec,
                      void* payload);

    GitIndex owned_;
    git_index* index_ = nullptr;
    CaseAliases aliases_;
    mutable OfferedFolders offered_;
    mutable IgnoredTakenBack taken_back_;
};

}  // namespace lurvik
