#pragma once
// The commit graph: rows of commits in topological and time order, each placed in a
// lane with a colour, with the segments to the rows below and the refs that name it.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/shallow_roots.h"
#include "protocol/git.h"

namespace lurvik {

// A graph page never holds more rows than this, whatever the caller asks for.
inline constexpr std::uint64_t kMaxGraphPageSize = 2000;
inline constexpr std::uint64_t kDefaultGraphPageSize = 300;

// Commit id (40 hexadecimal characters) to the refs that point at it: HEAD first, then
// branches, then tags.
using RefBadgeMap = std::unordered_map<std::string, std::vector<proto::git::GitRefBadge>>;

// Lane and colour of one row, and the segments drawn from it.
struct GraphRow {
    std::uint64_t lane = 0;
    std::uint64_t color_index = 0;
    std::vector<proto::git::GraphEdge> edges;  // pass-through segments, then parent segments
};

// The lane state of one graph computation. Feed it the commits in walk order; every
// row, shown or skipped, must pass through it so that a page's lanes equal the same
// rows of one long walk.
class GraphLanes {
public:
    GraphRow place(const std::string& id, const std::vector<std::string>& parent_ids);
    // The widest row so far (at least 1).
    std::uint64_t max_lanes() const { return widest_; }

private:
    std::uint64_t claim_slot(const std::string& id);  // lowest empty slot or a new one, fresh colour
    std::vector<std::string> slots_;                  // the id each lane expects next; empty = free
    std::vector<std::uint64_t> colors_;               // parallel to slots_
    std::uint64_t next_color_ = 0;                    // colours are never reused
    std::uint64_t widest_ = 1;
};

// A ref that cannot be read is left out, as git leaves out a broken ref; refs that cannot be
// listed at all (a junk line in packed-refs) are the error, never badges without them.
Result<RefBadgeMap> collect_ref_badges(git_repository* repo);

// The node of one commit; a shallow clone's boundary commit has no parents, as in git.
proto::git::CommitGraphNode build_commit_node(const git_commit* commit, std::uint64_t lane, std::uint64_t color_index,
                                              std::vector<proto::git::GraphEdge> edges, const RefBadgeMap& badges,
                                              const ShallowRoots& shallow);

// Rows at walk positions skip .. skip+limit-1 of the history reachable from every local
// and remote-tracking branch and HEAD; `limit` is lowered to kMaxGraphPageSize. With a
// commit-graph file only the history above the page is read; without one the whole
// reachable history is sorted first (libgit2's walk).
Result<proto::git::CommitGraphResp> build_commit_graph(git_repository* repo, std::uint64_t limit, std::uint64_t skip);
// The same from a repository opened for the call.
Result<proto::git::CommitGraphResp> build_commit_graph(const std::filesystem::path& root, std::uint64_t limit,
                                                       std::uint64_t skip);

}  // namespace lurvik
