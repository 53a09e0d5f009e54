#pragma once
// Tracked files a diff of the working tree takes as changed without hashing them. libgit2 hashes
// a tracked file whose stat data changed but whose size in the index did not, to know whether its
// content did. The index keeps 32 bits of a size, so a file grown by a multiple of 4 GiB keeps its
// size there: libgit2 hashes it by that size, reads all of it and fails at its end, and a file it
// cannot open or read fails too; either failed the whole diff. So a file above the big-file
// threshold is known changed without being read, and one libgit2 failed to hash is taken as
// changed in a diff made again; each is listed modified, and binary when it is too big or
// cannot be read.

#include <git2.h>
#include <git2/sys/filter.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lurvik {

class UnhashedFiles {
public:
    // For diffs of `repo`'s working tree.
    explicit UnhashedFiles(git_repository* repo);
    UnhashedFiles(const UnhashedFiles&) = delete;
    UnhashedFiles& operator=(const UnhashedFiles&) = delete;

    // Runs `attempt` (diffs against `index`, or the repository's own index when null, whose
    // libgit2 calls go through `watched`) again while it fails on a tracked file libgit2 was
    // about to hash: that file is taken as changed in the next attempt. Whether the last attempt
    // succeeded; after a failure its errors stand as it left them.
    bool retried(git_index* index, const std::function<bool()>& attempt);

    // Runs `call` (libgit2 calls on this thread) with every working-tree file it is about to hash
    // looked at first: one above the threshold fails the call at once, and the file the call
    // failed on is named for `retried`'s next attempt. Any thread; the call's result.
    int watched(const std::function<int()>& call);

    // Both for one libgit2 call: its result.
    int run(git_index* index, const std::function<int()>& call);

private:
    // What a watched call on one thread was about to hash last.
    struct Watch;
    static thread_local Watch* watching_;
    // libgit2's question before it hashes a working-tree file, to every filter it knows.
    static int before_hashing(git_filter* filter, void** payload, const git_filter_source* source,
                              const char** attributes);

    git_repository* repo_;
    std::string workdir_;
    std::uint64_t threshold_;  // files above it are not hashed
    std::mutex mutex_;
    std::vector<std::string> failed_;   // guarded by `mutex_`: the files the last attempt failed on
    std::vector<std::string> changed_;  // taken as changed; the calling thread's
};

}  // namespace lurvik
