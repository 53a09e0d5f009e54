#pragma once
// The objects a partial clone (`git clone --filter=…`) left on its promisor remote. libgit2 knows
// no promisor remote and takes such an object for missing, so a diff, a count or a restore read
// it as nothing; git fetches it from the remote when it is read. Here the object database of a
// repository with a promisor remote gets a last place to look: `git cat-file`, which fetches the
// object as git does and hands it over, bounded in time and given up once nobody waits for it.
// An object git cannot fetch either stays missing (the callers' "object not found").

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace lurvik {

// Adds that place to `repo`'s object database when the repository has a promisor remote.
void read_promised_objects(git_repository* repo);

// Fetches in one go, as git's diff and rename detection do, those of `blobs` that `repo` (a partial
// clone) lacks, rather than one at a time as they are read. A fetch that fails leaves each to be
// read on its own.
void fetch_promised_blobs(git_repository* repo, const std::vector<git_oid>& blobs);
// The same for the blobs of the stored sides of `diff`'s deltas: the old sides, and the new sides
// too when `new_sides_stored` (a tree or the index rather than the working tree).
void fetch_promised_blobs(git_repository* repo, git_diff* diff, bool new_sides_stored);

// Why the content of `id` is not present, in git's words, when the repository lacks the object
// after any fetch it was given (a partial clone's blob its promisor remote did not send, the
// remote out of reach); none when the object is there. What is counted or shown of such content
// says this rather than reading it as empty.
std::optional<std::string> not_present_reason(git_repository* repo, const git_oid& id);
// The same for the stored sides of a delta: the old side, and the new side too when
// `new_side_stored`; a submodule's commit is no content of this repository.
std::optional<std::string> not_present_reason(git_repository* repo, const git_diff_delta* delta, bool new_side_stored);

// For the scope's life, on this thread, libgit2's question for the kind of one of `blobs` (which
// the caller read from a tree as blobs) is answered without fetching it: libgit2 asks it of every
// entry added to an index, where git's reset writes a tree's entries without their content.
class BlobsTakenFromTrees {
public:
    explicit BlobsTakenFromTrees(std::vector<git_oid> blobs);
    ~BlobsTakenFromTrees();
    BlobsTakenFromTrees(const BlobsTakenFromTrees&) = delete;
    BlobsTakenFromTrees& operator=(const BlobsTakenFromTrees&) = delete;

    // Whether `id` is one of the blobs of the innermost scope on this thread.
    static bool holds(const git_oid* id);

private:
    std::vector<git_oid> blobs_;
    const BlobsTakenFromTrees* outer_;
};

}  // namespace lurvik
