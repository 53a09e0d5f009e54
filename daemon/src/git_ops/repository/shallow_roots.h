#pragma once
// The commits a shallow clone's history stops at, listed in `shallow` in the common git folder.
// git takes each for a root: its parents were never fetched. libgit2 follows them and fails.

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lurvik {

class ShallowRoots {
public:
    // None when the repository is not shallow (or its list cannot be read).
    static ShallowRoots of(git_repository* repo);

    bool contains(const git_oid& id) const;
    bool empty() const { return ids_.empty(); }
    // The commit's parents as git counts them: none for a shallow root.
    unsigned parent_count(const git_commit* commit) const;
    // The commits reachable from `local` and not from `upstream`, and the reverse, as
    // `git rev-list --count` counts them; none when a commit cannot be read.
    std::optional<std::pair<std::size_t, std::size_t>> ahead_behind(git_repository* repo, const git_oid& local,
                                                                    const git_oid& upstream) const;

    // Whether the parent steps (`~N`, `^N`) that end `revision` pass a boundary commit, where git
    // finds no parent; libgit2 follows the one the commit records when that commit is present.
    bool steps_past(git_repository* repo, std::string_view revision) const;

private:
    std::vector<git_oid> ids_;  // sorted
};

}  // namespace lurvik
