#pragma once
// Topological walk, newest commit time first among the commits whose children have all
// been listed, that reads only as much history as each step needs. It relies on the
// topological levels of git's commit-graph file: a commit's children all have higher
// levels, so counting the children of every commit down to a level is enough to know
// which commits are ready. Commits newer than the file are read from the object store.
// The order is that of libgit2's GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME walk (which reads
// the whole history first), commits with equal times included: ready commits enter the
// same kind of heap in the same sequence. A shallow clone's history is walked without the
// file, every commit read from the object store and its boundary commits taken for roots,
// as git takes them (libgit2's own walk fails on their absent parents).

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "git_graph/commit_graph_file.h"
#include "git_ops/repository/shallow_roots.h"

namespace lurvik {

class CommitGraphWalk {
public:
    enum class Step { Commit, End, Unusable };

    // None when the repository has no usable commit-graph file and is not shallow.
    static std::optional<CommitGraphWalk> create(git_repository* repo);

    // Adds a starting point (a tag is followed to its commit); false when it names no
    // commit, which is then ignored.
    bool push(const git_oid& id);

    // The next commit and its parents as hexadecimal ids. `Unusable` means the file
    // turned out inconsistent; the caller then walks another way.
    Result<Step> next(git_oid& id, std::vector<std::string>& parent_ids);

private:
    static constexpr std::uint32_t kInfinity = 0xFFFFFFFF;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    struct Node {
        git_oid id;
        std::int64_t time = 0;
        std::uint32_t level = kInfinity;              // kInfinity for commits missing from the file
        std::vector<std::uint32_t> parent_positions;  // commits from the file, until parsed
        std::vector<git_oid> parent_ids;              // other commits, until parsed
        std::vector<std::uint32_t> parents;           // node indices once parsed
        bool parsed = false;
        bool counted = false;  // entered the in-degree queue
        std::int32_t indegree = 0;
    };
    struct OidHash {
        std::size_t operator()(const git_oid& id) const;
    };
    struct OidEq {
        bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
    };
    struct QueueItem {
        std::uint64_t key1;
        std::int64_t key2;
        std::uint64_t seq;
        std::uint32_t node;
    };
    struct QueueLess {
        bool operator()(const QueueItem& a, const QueueItem& b) const;
    };

    CommitGraphWalk(git_repository* repo, std::optional<CommitGraphFile> file, ShallowRoots shallow);
    std::optional<std::uint32_t> file_position(const git_oid& id) const;
    Result<std::uint32_t> node_for_id(const git_oid& id);  // kNone: inconsistent file entry
    std::optional<std::uint32_t> node_for_position(std::uint32_t pos);
    Result<bool> parse(std::uint32_t n);  // false: inconsistent file
    Result<bool> count_down_to(std::uint32_t level);
    void push_counting(std::uint32_t n);
    int ready_cmp(std::uint32_t a, std::uint32_t b) const;
    void push_ready(std::uint32_t n);
    std::uint32_t pop_ready();
    Result<bool> start();

    git_repository* repo_;
    std::optional<CommitGraphFile> file_;
    ShallowRoots shallow_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> node_at_position_;
    std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> other_nodes_;
    std::vector<std::uint32_t> starts_;
    std::vector<QueueItem> counting_;   // heap: highest level first, then newest
    std::vector<std::uint32_t> ready_;  // heap of commits whose children are all listed
    std::uint64_t seq_ = 0;
    std::uint32_t min_level_ = kInfinity;
    bool started_ = false;
    bool broken_ = false;  // the file disagrees with the history
};

}  // namespace lurvik
