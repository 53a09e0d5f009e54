#pragma once
// `submodule.<name>.ignore` as git reads it: from the repository's configuration first, then from
// .gitmodules. libgit2 reads .gitmodules alone; where the configuration sets it for any
// submodule, the diffs report every submodule change (`widen`) and git's level is applied to each
// (`hides`).

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

namespace lurvik {

class SubmoduleIgnores {
public:
    // Nothing to apply unless the repository's configuration sets some submodule's level.
    static SubmoduleIgnores of(git_repository* repo);

    bool any() const { return !entries_.empty(); }
    // Diff options that leave every submodule change in, for `hides` to judge.
    void widen(git_diff_options& opts) const;
    // Whether git leaves out a delta's change of a submodule: the commit the old side records
    // against the one checked out, and the submodule's own changes as far as its level looks.
    bool hides(git_repository* repo, const git_diff_delta* delta) const;
    // Whether git lists the submodule at `path` changed against `recorded` (its index entry).
    bool shows(git_repository* repo, const std::string& path, const git_oid& recorded) const;
    // The paths of the submodules this applies to.
    std::vector<std::string> paths() const;

private:
    struct Entry {
        std::string path;
        std::string name;
        git_submodule_ignore_t level = GIT_SUBMODULE_IGNORE_NONE;
    };
    const Entry* find(const char* path) const;
    bool shows(git_repository* repo, const Entry& e, const git_oid& recorded) const;

    std::vector<Entry> entries_;
};

// Whether `git diff` leaves out a delta of the submodule whose only change is untracked files: it
// does unless the submodule's `ignore` (configuration, then .gitmodules) or diff.ignoreSubmodules
// sets `none`, where `git status` and libgit2 list it.
bool diff_leaves_out_untracked_only(git_repository* repo, const git_diff_delta* delta);

// The text of a working-tree delta's "Subproject commit" line as `git diff` writes it: libgit2
// marks the commit "-dirty" for untracked files in the submodule too, git only where the level
// `git diff` applies (see diff_leaves_out_untracked_only) looks at them, and never at `dirty`.
std::string_view submodule_line_as_git_writes(git_repository* repo, const git_diff_delta* delta, std::string_view line);

}  // namespace lurvik
