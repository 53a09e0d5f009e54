/*
 * Turns a repository's history into pages of graph rows, each a commit with its lane, colour,
 * edges and ref badges. Badges and starting commits are gathered first, then one of two walks
 * feeds commit ids and parents through a shared row loop. The loop places commits from the top of
 * the history even for a later page, because a lane's position follows from the rows above it, but
 * builds full nodes only from the requested page on. The commit-graph walk is tried first; if it
 * proves unusable, its rows are dropped and libgit2's revision walk starts again with new lanes.
 */
#include "git_graph/git_graph.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text_utf8.h"
#include "git_graph/commit_graph_walk.h"
#include "git_graph/commit_text.h"
#include "git_ops/refs/git_branches.h"
#include "git_ops/refs/git_history_handles.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace pg = proto::git;

namespace {

// Returns the lowest lane waiting for `id`, passing over `except`. An empty `except` compares
// unequal to every index, so then all lanes are searched.
std::optional<std::size_t> find_slot(const std::vector<std::string>& slots, const std::string& id,
                                     std::optional<std::size_t> except) {
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (k != except && slots[k] == id) return k;
    return std::nullopt;
}

}  // namespace

// Takes the leftmost free lane, an empty string marking a free one: with slots {"a", "", "c"} the
// new id goes into lane 1, and a fourth lane is added only when none is free. A reused lane still
// gets a new colour, so two lines that follow each other in one column stay distinct. `id` must
// not be empty, or the lane would still read as free.
std::uint64_t GraphLanes::claim_slot(const std::string& id) {
    std::size_t k = 0;
    while (k < slots_.size() && !slots_[k].empty()) ++k;
    if (k == slots_.size()) {
        slots_.emplace_back();
        colors_.push_back(0);
    }
    slots_[k] = id;
    colors_[k] = next_color_++;
    return k;
}

// Between calls each slot holds the commit its lane expects next. For a merge M with parents A and
// B on empty lanes, M takes lane 0, A is then expected in lane 0 and B in a new lane 1. If A and
// then B follow, both with parent R, A leaves R in lane 0, and B draws an edge from lane 1 to lane
// 0 and frees lane 1.
GraphRow GraphLanes::place(const std::string& id, const std::vector<std::string>& parent_ids) {
    GraphRow row;

    // The first lane that expects this commit carries it; the other lanes that expected
    // it end here.
    if (auto first = find_slot(slots_, id, std::nullopt)) {
        row.lane = *first;
        // Cleared, not erased: erasing would shift the lanes to the right and break the indices
        // that edges already returned refer to.
        for (std::size_t k = *first + 1; k < slots_.size(); ++k)
            if (slots_[k] == id) slots_[k].clear();
    } else {
        row.lane = claim_slot(id);
    }
    const std::size_t lane = row.lane;
    // Read before the parents are placed: once the lane is cleared below, a further parent may
    // claim it and overwrite its colour.
    row.color_index = colors_[lane];

    // Lanes merely passing this row go straight down. This runs before the parents are placed, so
    // a lane opened for a parent gets only its edge from the commit in this row.
    for (std::size_t k = 0; k < slots_.size(); ++k)
        if (k != lane && !slots_[k].empty()) row.edges.push_back({k, k, slots_[k], colors_[k], false});

    for (std::size_t i = 0; i < parent_ids.size(); ++i) {
        const std::string& parent = parent_ids[i];
        const auto found = find_slot(slots_, parent, lane);
        // The first parent continues the commit's own line, so its edge keeps the commit's colour
        // even when it joins another lane. Further parents are merge edges (the final true) and
        // take the colour of the lane they reach.
        if (i == 0) {
            if (found) {
                slots_[lane].clear();
                row.edges.push_back({lane, *found, parent, row.color_index, false});
            } else {
                slots_[lane] = parent;
                row.edges.push_back({lane, lane, parent, row.color_index, false});
            }
        } else if (found) {
            row.edges.push_back({lane, *found, parent, colors_[*found], true});
        } else {
            const std::uint64_t target = claim_slot(parent);
            row.edges.push_back({lane, target, parent, colors_[target], true});
        }
    }
    if (parent_ids.empty()) slots_[lane].clear();

    // Only trailing free lanes go; one in the middle stays as a gap for claim_slot to fill. Both
    // vectors shrink together because they share their indices.
    while (!slots_.empty() && slots_.back().empty()) {
        slots_.pop_back();
        colors_.pop_back();
    }

    // Trimming may already have dropped lanes this row draws in. A lone root commit in lane 0
    // leaves no slots, yet its row is 0 + 1 = 1 lane wide.
    std::uint64_t width = std::max<std::uint64_t>(slots_.size(), row.lane + 1);
    for (const auto& e : row.edges) width = std::max({width, e.from_lane + 1, e.to_lane + 1});
    widest_ = std::max(widest_, width);
    return row;
}

Result<RefBadgeMap> collect_ref_badges(git_repository* repo) {
    RefBadgeMap badges;

    // HEAD goes first, then branches, then tags, and a commit's badges keep that order. A HEAD
    // that does not resolve, as in a repository without commits, gives no badge and no error.
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) == 0) {
        GitReference head(head_raw);
        if (const git_oid* target = git_reference_target(head.get())) {
            std::string name = "HEAD";
            if (git_reference_is_branch(head.get())) {
                const char* shorthand = git_reference_shorthand(head.get());
                const bool readable = shorthand && is_valid_utf8(shorthand);
                name = std::string("HEAD -> ") + (readable ? shorthand : "HEAD");
            }
            badges[oid_hex(target)].push_back({std::move(name), pg::GitRefKind::Head});
        }
    }

    auto branches = for_each_branch(repo, GIT_BRANCH_ALL, [&](git_reference* ref, git_branch_t kind) {
        // A symbolic ref such as origin/HEAD has no direct target and gets no badge; nor does a
        // branch whose name is not UTF-8.
        const git_oid* target = git_reference_target(ref);
        const char* name = nullptr;
        if (!target || git_branch_name(&name, ref) != 0 || !name || !is_valid_utf8(name)) return;
        badges[oid_hex(target)].push_back(
            {name, kind == GIT_BRANCH_REMOTE ? pg::GitRefKind::RemoteBranch : pg::GitRefKind::LocalBranch});
    });
    if (!branches) return unexpected(std::move(branches).error());

    // The tag callback is a plain C function pointer, so its lambda cannot capture; the repository
    // and the map reach it through the payload.
    struct TagWalk {
        git_repository* repo;
        RefBadgeMap* badges;
    } walk{repo, &badges};
    const int tags = git_tag_foreach(
        repo,
        [](const char* ref_name, git_oid* oid, void* payload) -> int {
            auto& w = *static_cast<TagWalk*>(payload);
            std::string name = lossy_utf8(ref_name ? ref_name : "");
            constexpr std::string_view prefix = "refs/tags/";
            while (name.starts_with(prefix)) name.erase(0, prefix.size());
            // An annotated tag shows on the object its tag object names (one level).
            git_oid target = *oid;
            // The lookup fails for a lightweight tag, whose ref names the commit itself, and
            // `target` then stays as it is.
            git_tag* tag_raw = nullptr;
            if (git_tag_lookup(&tag_raw, w.repo, oid) == 0) {
                GitTag tag(tag_raw);
                target = *git_tag_target_id(tag.get());
            }
            (*w.badges)[oid_hex(&target)].push_back({std::move(name), pg::GitRefKind::Tag});
            return 0;
        },
        &walk);
    if (tags != 0) return unexpected(from_git_error());
    return badges;
}

pg::CommitGraphNode build_commit_node(const git_commit* commit, std::uint64_t lane, std::uint64_t color_index,
                                      std::vector<pg::GraphEdge> edges, const RefBadgeMap& badges,
                                      const ShallowRoots& shallow) {
    pg::CommitGraphNode node;
    node.sha = oid_hex(git_commit_id(commit));
    node.short_sha = node.sha.substr(0, 7);

    // Re-encoded from the encoding the commit declares, as git log shows it.
    CommitText text = commit_text(commit);
    node.message = std::move(text.message);
    node.summary = std::move(text.summary);
    // commit_text gives an empty name both for a missing author and for an empty one, so the
    // signature is checked again: only a missing one becomes "Unknown".
    node.author_name = git_commit_author(commit) ? std::move(text.author_name) : std::string("Unknown");
    node.author_email = std::move(text.author_email);

    // The commit time, not the author's, from seconds to milliseconds; widened to 64 bits before
    // multiplying.
    node.timestamp_ms = static_cast<std::int64_t>(git_commit_time(commit)) * 1000;
    // Counted through the shallow roots, so that a shallow clone's boundary commit lists no
    // parents, which the clone does not hold.
    const unsigned parents = shallow.parent_count(commit);
    node.parent_shas.reserve(parents);
    for (unsigned i = 0; i < parents; ++i) node.parent_shas.push_back(oid_hex(git_commit_parent_id(commit, i)));

    node.lane = lane;
    node.color_index = color_index;
    node.edges = std::move(edges);
    if (auto it = badges.find(node.sha); it != badges.end()) node.refs = it->second;
    return node;
}

namespace {

// What a walk hands the row loop: a commit with its parents, the end of the history, or word that
// its rows cannot be used.
enum class Step { Commit, End, Unusable };

// Runs the walk through the lanes and keeps the rows of the page; none when the walk
// turned out unusable.
template <class Next>
Result<std::optional<pg::CommitGraphResp>> walk_rows(git_repository* repo, const RefBadgeMap& badges,
                                                     const ShallowRoots& shallow, std::uint64_t limit,
                                                     std::uint64_t skip, Next&& next) {
    // One past the page's last row, held at the maximum where the sum would wrap: skip 10 and
    // limit 5 give 15, so rows 10 to 14 are kept.
    const std::uint64_t end = skip > std::numeric_limits<std::uint64_t>::max() - limit
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : skip + limit;
    pg::CommitGraphResp resp;
    GraphLanes lanes;
    std::vector<std::string> parent_ids;
    for (std::uint64_t row_index = 0; row_index < end; ++row_index) {
        git_oid oid;
        auto step = next(oid, parent_ids);
        if (!step) return unexpected(std::move(step).error());
        if (*step == Step::End) break;
        if (*step == Step::Unusable) return std::optional<pg::CommitGraphResp>();
        GraphRow row = lanes.place(oid_hex(&oid), parent_ids);
        // Skipped rows have already gone through the lanes, so a commit gets the same lane
        // whichever page shows it; only the commit lookup is saved.
        if (row_index < skip) continue;
        git_commit* commit_raw = nullptr;
        if (git_commit_lookup(&commit_raw, repo, &oid) != 0) return unexpected(from_git_error());
        GitCommit commit(commit_raw);
        resp.nodes.push_back(
            build_commit_node(commit.get(), row.lane, row.color_index, std::move(row.edges), badges, shallow));
    }
    // The widest row from the top of the history to the end of this page, skipped rows included.
    resp.max_lanes = lanes.max_lanes();
    return std::optional<pg::CommitGraphResp>(std::move(resp));
}

}  // namespace

Result<pg::CommitGraphResp> build_commit_graph(const std::filesystem::path& root, std::uint64_t limit,
                                               std::uint64_t skip) {
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return build_commit_graph(repo->get(), limit, skip);
}

Result<pg::CommitGraphResp> build_commit_graph(git_repository* r, std::uint64_t limit, std::uint64_t skip) {
    auto collected = collect_ref_badges(r);
    if (!collected) return unexpected(std::move(collected).error());
    const RefBadgeMap& badges = *collected;
    const ShallowRoots shallow = ShallowRoots::of(r);
    // Only the page size is capped; `skip` is not, and a deep page still places every row above
    // it.
    limit = std::min(limit, kMaxGraphPageSize);

    // Every branch tip and HEAD; tags are not starting points.
    std::vector<git_oid> tips;
    auto listed = for_each_branch(r, GIT_BRANCH_ALL, [&](git_reference* ref, git_branch_t) {
        if (const git_oid* target = git_reference_target(ref)) tips.push_back(*target);
    });
    if (!listed) return unexpected(std::move(listed).error());
    // HEAD adds a commit of its own when detached; otherwise it usually repeats a branch tip, and
    // the revision walk still returns that commit once.
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, r) == 0) {
        GitReference head(head_raw);
        if (const git_oid* target = git_reference_target(head.get())) tips.push_back(*target);
    }
    // A failed HEAD lookup is not an error here, so its message must not linger for a later
    // from_git_error.
    git_error_clear();

    // With a commit-graph file a page reads only the history above it; without one (or
    // when the file does not match the history) libgit2's walk sorts the whole history. A
    // shallow history is sorted whole by the first walk, which knows its boundary.
    if (auto fast = CommitGraphWalk::create(r)) {
        std::size_t pushed = 0;
        for (const git_oid& tip : tips) pushed += fast->push(tip) ? 1 : 0;
        if (pushed == 0) return pg::CommitGraphResp{};
        auto rows = walk_rows(r, badges, shallow, limit, skip,
                              [&](git_oid& id, std::vector<std::string>& parents) -> Result<Step> {
                                  auto step = fast->next(id, parents);
                                  if (!step) return unexpected(std::move(step).error());
                                  switch (*step) {
                                      case CommitGraphWalk::Step::Commit: return Step::Commit;
                                      case CommitGraphWalk::Step::End: return Step::End;
                                      case CommitGraphWalk::Step::Unusable: return Step::Unusable;
                                  }
                                  return Step::Unusable;
                              });
        if (!rows) return unexpected(std::move(rows).error());
        // An empty optional means the walk was unusable: control falls through to the revision
        // walk, which begins again at row 0.
        if (*rows) return std::move(**rows);
    }

    git_revwalk* walk_raw = nullptr;
    if (git_revwalk_new(&walk_raw, r) != 0) return unexpected(from_git_error());
    GitRevwalk walk(walk_raw);
    // Topological order brings children before their parents. Were a parent placed first, the lane
    // its child later reserves for it would never be taken up.
    if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) return unexpected(from_git_error());
    // A tip git cannot read fails git log --all: so it fails the graph, rather than leaving out
    // its branch.
    for (const git_oid& tip : tips)
        if (git_revwalk_push(walk.get(), &tip) != 0) return unexpected(from_git_error());
    if (tips.empty()) return pg::CommitGraphResp{};

    auto rows =
        walk_rows(r, badges, shallow, limit, skip, [&](git_oid& id, std::vector<std::string>& parents) -> Result<Step> {
            const int rc = git_revwalk_next(&id, walk.get());
            if (rc == GIT_ITEROVER) return Step::End;
            if (rc != 0) return unexpected(from_git_error());
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, r, &id) != 0) return unexpected(from_git_error());
            GitCommit commit(raw);
            // The row loop passes the same vector every time, so the previous commit's parents
            // must go first.
            parents.clear();
            const unsigned count = git_commit_parentcount(commit.get());
            for (unsigned i = 0; i < count; ++i) parents.push_back(oid_hex(git_commit_parent_id(commit.get(), i)));
            return Step::Commit;
        });
    if (!rows) return unexpected(std::move(rows).error());
    // The optional always holds a value here, since this walk's callback never returns Unusable.
    return std::move(**rows);
}

}  // namespace lurvik
