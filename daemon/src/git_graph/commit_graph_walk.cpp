/*
 * Lists commits so that each comes out after all its children reachable from the starting points,
 * newest first among those that are ready. Two heaps drive this: one, ordered by level, counts
 * children ahead of the listing, and the other holds commits with no unlisted child left. A step
 * pops a ready commit, extends the counting down to its parents' levels where needed, and releases
 * the parents it completes. Nodes from the file and from the object store share one vector and
 * refer to each other by index. Starting points must be pushed before the first step, which reads
 * them once.
 */
#include "git_graph/commit_graph_walk.h"

#include <algorithm>
#include <cstring>

#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

std::size_t CommitGraphWalk::OidHash::operator()(const git_oid& id) const {
    std::size_t h;
    // An object id is already a hash, so its leading bytes serve as they are; memcpy avoids an
    // unaligned read.
    std::memcpy(&h, id.id, sizeof h);
    return h;
}

bool CommitGraphWalk::QueueLess::operator()(const QueueItem& a, const QueueItem& b) const {
    // std heaps put the greatest first: larger keys first, then the earlier sequence.
    if (a.key1 != b.key1) return a.key1 < b.key1;
    if (a.key2 != b.key2) return a.key2 < b.key2;
    return a.seq > b.seq;
}

std::optional<CommitGraphWalk> CommitGraphWalk::create(git_repository* repo) {
    // A shallow history has roots the file does not know about: no file is read.
    if (git_repository_is_shallow(repo) == 1) return CommitGraphWalk(repo, std::nullopt, ShallowRoots::of(repo));
    const char* common = git_repository_commondir(repo);
    if (!common) return std::nullopt;
    auto file = CommitGraphFile::open(common);
    if (!file) return std::nullopt;
    return CommitGraphWalk(repo, std::move(*file), ShallowRoots{});
}

// node_at_position_ takes its size from file_, which is initialized first because it is declared
// first. Without a file it is empty and commits are found through other_nodes_ instead.
CommitGraphWalk::CommitGraphWalk(git_repository* repo, std::optional<CommitGraphFile> file, ShallowRoots shallow)
    : repo_(repo),
      file_(std::move(file)),
      shallow_(std::move(shallow)),
      node_at_position_(file_ ? file_->size() : 0, kNone) {}

std::optional<std::uint32_t> CommitGraphWalk::file_position(const git_oid& id) const {
    if (!file_) return std::nullopt;
    return file_->find(id);
}

std::optional<std::uint32_t> CommitGraphWalk::node_for_position(std::uint32_t pos) {
    if (pos >= node_at_position_.size()) return std::nullopt;
    // One position must map to one node, or the children of a commit would be counted in two
    // places.
    if (node_at_position_[pos] != kNone) return node_at_position_[pos];
    auto entry = file_->entry(pos);
    if (!entry) return std::nullopt;
    Node node;
    node.id = file_->id_at(pos);
    node.time = entry->commit_time;
    node.level = entry->level;
    node.parent_positions = std::move(entry->parents);
    const auto n = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    node_at_position_[pos] = n;
    return n;
}

Result<std::uint32_t> CommitGraphWalk::node_for_id(const git_oid& id) {
    if (auto pos = file_position(id)) {
        if (auto n = node_for_position(*pos)) return *n;
        // push() reports this only as false, so the flag makes next() answer Unusable instead of
        // listing a history that lacks this start.
        broken_ = true;
        return kNone;
    }
    if (auto it = other_nodes_.find(id); it != other_nodes_.end()) return it->second;
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo_, &id) != 0) return unexpected(from_git_error());
    GitCommit commit(raw);
    Node node;
    node.id = id;
    node.time = git_commit_time(commit.get());
    // The count is taken from shallow_, not from the commit, so that a boundary commit's absent
    // parents are not looked up.
    const unsigned count = shallow_.parent_count(commit.get());
    for (unsigned i = 0; i < count; ++i) node.parent_ids.push_back(*git_commit_parent_id(commit.get(), i));
    const auto n = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    other_nodes_.emplace(id, n);
    return n;
}

Result<bool> CommitGraphWalk::parse(std::uint32_t n) {
    if (nodes_[n].parsed) return true;
    std::vector<std::uint32_t> parents;
    if (!nodes_[n].parent_positions.empty()) {
        // Copied, because node_for_position() may append to nodes_ and move the vector that is
        // being read. The same holds for the ids below.
        const auto positions = nodes_[n].parent_positions;
        for (std::uint32_t pos : positions) {
            auto p = node_for_position(pos);
            if (!p) return false;
            parents.push_back(*p);
        }
    } else {
        const auto ids = nodes_[n].parent_ids;
        for (const git_oid& id : ids) {
            auto p = node_for_id(id);
            if (!p) return unexpected(std::move(p).error());
            if (*p == kNone) return false;
            parents.push_back(*p);
        }
    }
    // The reference is taken only now, after the last call that can grow nodes_.
    Node& node = nodes_[n];
    // A parent must sit on a lower level than its child, or the file does not describe
    // this history.
    for (std::uint32_t p : parents)
        if (node.level != kInfinity && nodes_[p].level >= node.level) return false;
    node.parents = std::move(parents);
    node.parent_positions.clear();
    node.parent_ids.clear();
    node.parsed = true;
    return true;
}

void CommitGraphWalk::push_counting(std::uint32_t n) {
    nodes_[n].counted = true;
    // With the level as first key, a front item below some level proves that nothing at or above
    // that level is still waiting.
    counting_.push_back({nodes_[n].level, nodes_[n].time, seq_++, n});
    std::push_heap(counting_.begin(), counting_.end(), QueueLess{});
}

// The ready queue sifts exactly like libgit2's priority queue (newest first, ties left
// where the heap puts them), so commits with equal times leave in the same order as
// from libgit2's sorted walk.
int CommitGraphWalk::ready_cmp(std::uint32_t a, std::uint32_t b) const {
    if (nodes_[a].time < nodes_[b].time) return 1;
    if (nodes_[a].time > nodes_[b].time) return -1;
    return 0;
}

void CommitGraphWalk::push_ready(std::uint32_t n) {
    ready_.push_back(n);
    std::size_t el = ready_.size() - 1;
    while (el > 0) {
        const std::size_t parent_el = (el - 1) >> 1;
        // Stops on a tie, so a new commit stays below an equal one. With times 30 and 20 queued,
        // pushing 40 moves 30 down and puts 40 in front.
        if (ready_cmp(ready_[parent_el], n) <= 0) break;
        ready_[el] = ready_[parent_el];
        el = parent_el;
    }
    ready_[el] = n;
}

std::uint32_t CommitGraphWalk::pop_ready() {
    const std::uint32_t top = ready_.front();
    const std::uint32_t last = ready_.back();
    ready_.pop_back();
    if (ready_.empty()) return top;
    std::size_t el = 0;
    for (;;) {
        std::size_t kid_el = (el << 1) + 1;
        if (kid_el >= ready_.size()) break;
        // On a tie the left child is kept, and the next test leaves `last` above an equal child.
        // Changing either comparison changes the order of commits with equal times.
        if (kid_el + 1 < ready_.size() && ready_cmp(ready_[kid_el], ready_[kid_el + 1]) > 0) ++kid_el;
        if (ready_cmp(last, ready_[kid_el]) <= 0) break;
        ready_[el] = ready_[kid_el];
        el = kid_el;
    }
    ready_[el] = last;
    return top;
}

Result<bool> CommitGraphWalk::count_down_to(std::uint32_t level) {
    // Commits missing from the file have the infinite level, so they are taken before any commit
    // of the file.
    while (!counting_.empty() && nodes_[counting_.front().node].level >= level) {
        std::pop_heap(counting_.begin(), counting_.end(), QueueLess{});
        const std::uint32_t c = counting_.back().node;
        counting_.pop_back();
        auto ok = parse(c);
        if (!ok || !*ok) return ok;
        for (std::uint32_t p : nodes_[c].parents) {
            Node& parent = nodes_[p];
            // The value is the number of children plus one, with 0 for "not reached yet": the
            // first child makes it 2, the third makes it 4.
            parent.indegree = parent.indegree ? parent.indegree + 1 : 2;
            if (!parent.counted) push_counting(p);
        }
    }
    return true;
}

bool CommitGraphWalk::push(const git_oid& id) {
    git_oid commit_id = id;
    if (!file_position(id)) {
        // Not known to the file: a newer commit, or a tag or other object to follow to a
        // commit the way a revision walk would.
        git_object* obj = nullptr;
        if (git_object_lookup(&obj, repo_, &id, GIT_OBJECT_ANY) != 0) {
            // False is the whole answer here, so no libgit2 error is left behind for a later call
            // to pick up.
            git_error_clear();
            return false;
        }
        GitObject owned(obj);
        git_object* peeled = nullptr;
        if (git_object_peel(&peeled, owned.get(), GIT_OBJECT_COMMIT) != 0) {
            git_error_clear();
            return false;
        }
        GitObject commit(peeled);
        commit_id = *git_object_id(commit.get());
    }
    auto n = node_for_id(commit_id);
    if (!n) {
        git_error_clear();
        return false;
    }
    if (*n == kNone) return false;
    // A commit pushed twice counts at its last push, as in libgit2's walk.
    starts_.erase(std::remove(starts_.begin(), starts_.end(), *n), starts_.end());
    starts_.push_back(*n);
    return true;
}

Result<bool> CommitGraphWalk::start() {
    started_ = true;
    for (std::uint32_t s : starts_) {
        // The counts are set to 1 before counting begins, so children found afterwards add to
        // them.
        if (!nodes_[s].counted) push_counting(s);
        min_level_ = std::min(min_level_, nodes_[s].level);
        nodes_[s].indegree = 1;
    }
    // One start may be an ancestor of another. Counting down to the lowest start raises such an
    // ancestor above 1, and the loop below then leaves it to wait for its children.
    auto ok = count_down_to(min_level_);
    if (!ok || !*ok) return ok;
    for (std::uint32_t s : starts_)
        if (nodes_[s].indegree == 1) push_ready(s);
    return true;
}

Result<CommitGraphWalk::Step> CommitGraphWalk::next(git_oid& id, std::vector<std::string>& parent_ids) {
    if (broken_) return Step::Unusable;
    if (!started_) {
        auto ok = start();
        if (!ok) return unexpected(std::move(ok).error());
        if (!*ok) return Step::Unusable;
    }
    if (ready_.empty()) return Step::End;
    const std::uint32_t c = pop_ready();

    auto ok = parse(c);
    if (!ok) return unexpected(std::move(ok).error());
    if (!*ok) return Step::Unusable;
    parent_ids.clear();
    // Copied, because count_down_to() can grow nodes_ during the loop.
    const std::vector<std::uint32_t> parents = nodes_[c].parents;
    for (std::uint32_t p : parents) {
        // Below the counted levels a parent's count may still lack children. They all have higher
        // levels than the parent, so counting down to its level finds them; this must come before
        // the decrement.
        if (nodes_[p].level < min_level_) {
            min_level_ = nodes_[p].level;
            auto counted = count_down_to(min_level_);
            if (!counted) return unexpected(std::move(counted).error());
            if (!*counted) return Step::Unusable;
        }
        // A parent with two children starts at 3 and becomes ready when the second one brings it
        // to 1.
        if (--nodes_[p].indegree == 1) push_ready(p);
        parent_ids.push_back(oid_hex(&nodes_[p].id));
    }
    id = nodes_[c].id;
    return Step::Commit;
}

}  // namespace lurvik
