// The walk over git's commit-graph file against `git log --topo-order --date-order`,
// and the graph it feeds against the graph from libgit2's full walk.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git_graph/commit_graph_walk.h"
#include "git_graph/git_graph.h"
#include "git_ops/repository/git_repo.h"
#include "testing/engine_test_support.h"
#include "testing/git_history_fixture.h"

namespace lurvik {
namespace {

using testing::lines_of;
using testing::sh;
using testing::TempDir;
namespace fs = std::filesystem;

fs::path graph_file(const fs::path& repo) { return repo / ".git" / "objects" / "info" / "commit-graph"; }

void import_history(const fs::path& dir, const testing::HistoryShape& shape) {
    sh(dir, "git init -q -b b0 .");
    // The history travels through a file in the work tree, which the next command deletes again
    // once it is imported.
    testing::write_file(dir / "stream.fi", testing::fast_import_stream(shape));
    sh(dir, "git fast-import --quiet < stream.fi && rm stream.fi && git symbolic-ref HEAD refs/heads/b0");
}

// Adds commits newer than the commit-graph file: two branches, a merge and an octopus.
void add_commits_on_top(const fs::path& dir) {
    // `c` takes a date, sets it as both author and committer time, and hands the rest to
    // commit-tree. Every new commit reuses b0's tree, so only the shape of the history matters.
    // The new commits hang from b0, b1, origin/r2, b3 and b4, and thus enter the older history at
    // several points. Nothing here rewrites the commit-graph file, which is what makes an existing
    // one stale.
    sh(dir,
       "c() { d=$1; shift; GIT_COMMITTER_DATE=@$d GIT_AUTHOR_DATE=@$d git commit-tree \"$@\"; } && "
       "t=$(git rev-parse b0^{tree}) && a=$(c 1700000010 $t -p b0 -m top1) && "
       "l=$(c 1700000020 $t -p b1 -m late1) && m=$(c 1700000030 $t -p $a -p $l -m merge-late) && "
       "l2=$(c 1700000040 $t -p origin/r2 -m late2) && o=$(c 1700000050 $t -p $m -p $l2 -p b3 -m octopus) && "
       "git update-ref refs/heads/b0 $o && git update-ref refs/heads/late2 $l2 && "
       "b4=$(c 1700000005 $t -p b4 -m b4top) && git update-ref refs/heads/b4 $b4");
}

std::vector<std::string> walk_all(const fs::path& root) {
    auto repo = open_repo(root);
    EXPECT_TRUE(repo);
    auto walk = CommitGraphWalk::create(repo->get());
    // ASSERT_* cannot be used in a function that returns a value, hence the separate check and
    // return.
    EXPECT_TRUE(walk) << "commit-graph file not used";
    if (!walk) return {};
    // These are the same starting points as in git_order(). HEAD is listed after the branches, so
    // a commit it shares with one of them is pushed twice.
    const auto tips =
        lines_of(sh(root, "git for-each-ref --format='%(objectname)' refs/heads refs/remotes && git rev-parse HEAD"));
    for (const auto& t : tips) {
        git_oid id;
        git_oid_fromstr(&id, t.c_str());
        EXPECT_TRUE(walk->push(id));
    }
    std::vector<std::string> out;
    git_oid id;
    std::vector<std::string> parents;
    for (;;) {
        auto step = walk->next(id, parents);
        EXPECT_TRUE(step) << (step ? "" : step.error().message());
        if (!step || *step != CommitGraphWalk::Step::Commit) {
            // Anything but a commit ends the loop, and of those only End passes: Unusable fails
            // the test.
            EXPECT_TRUE(!step || *step == CommitGraphWalk::Step::End);
            break;
        }
        out.push_back(oid_hex(&id));
    }
    return out;
}

std::string git_order(const fs::path& dir) {
    // --date-order comes last and decides: no parent before all its children, otherwise by commit
    // time.
    return sh(dir, "git log --branches --remotes HEAD --topo-order --date-order --format=%H");
}

// One line per row, so that a difference shows only the rows that differ.
std::vector<std::string> full_graph(const fs::path& dir) {
    auto g = build_commit_graph(dir, kMaxGraphPageSize, 0);
    EXPECT_TRUE(g) << (g ? "" : g.error().message());
    if (!g) return {};
    // The lane count goes in as the first row, so a difference in width fails the comparison too.
    std::vector<std::string> rows{std::to_string(g->max_lanes)};
    for (const auto& n : g->nodes) rows.push_back(proto::to_json(n));
    return rows;
}

TEST(CommitGraphWalk, NoFileMeansNoWalk) {
    TempDir dir;
    sh(dir.path(), "git init -q . && git commit -q --allow-empty -m one");
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo);
    EXPECT_FALSE(CommitGraphWalk::create(repo->get()));
    // At 18 characters this is shorter than the 56 bytes open_layer() asks for, so it is refused
    // before its header is looked at.
    testing::write_file(graph_file(dir.path()), "not a commit graph");
    EXPECT_FALSE(CommitGraphWalk::create(repo->get()));
}

TEST(CommitGraphWalk, OrderMatchesGitLogWithFullAndStaleFile) {
    TempDir dir;
    import_history(dir.path(), {.commits = 600, .max_branches = 10, .seed = 99});
    // Taken while there is no file and create() gives no walk, so these rows cannot depend on the
    // file.
    const auto slow = full_graph(dir.path());
    sh(dir.path(), "git commit-graph write --reachable");
    EXPECT_EQ(walk_all(dir.path()), lines_of(git_order(dir.path())));
    // The page rows are the same whichever walk produced them.
    EXPECT_EQ(full_graph(dir.path()), slow);

    // From here on the file lacks the newest commits, which the walk has to read from the object
    // store and join to those in the file.
    add_commits_on_top(dir.path());
    const auto want = lines_of(git_order(dir.path()));
    EXPECT_EQ(walk_all(dir.path()), want);
    const auto with_stale_file = full_graph(dir.path());
    fs::remove(graph_file(dir.path()));
    EXPECT_EQ(with_stale_file, full_graph(dir.path()));
}

// A split graph: a base layer and a layer on top, positions running across both.
TEST(CommitGraphWalk, SplitChainOfTwoLayers) {
    TempDir dir;
    import_history(dir.path(), {.commits = 300, .max_branches = 10, .seed = 21});
    sh(dir.path(), "git commit-graph write --reachable --split");
    add_commits_on_top(dir.path());
    // no-merge keeps the new commits in a layer of their own; git might otherwise fold both layers
    // into one, and the chain would have a single line.
    sh(dir.path(), "git commit-graph write --reachable --split=no-merge");
    // A single file would win over the chain and leave the chain untested.
    ASSERT_FALSE(fs::exists(graph_file(dir.path())));
    ASSERT_EQ(lines_of(sh(dir.path(), "cat .git/objects/info/commit-graphs/commit-graph-chain")).size(), 2u);
    EXPECT_EQ(walk_all(dir.path()), lines_of(git_order(dir.path())));
    const auto fast = full_graph(dir.path());
    fs::remove_all(dir.path() / ".git" / "objects" / "info" / "commit-graphs");
    EXPECT_EQ(fast, full_graph(dir.path()));
}

// With equal times the order among ready commits is the heap's; both walks agree on it.
TEST(CommitGraphWalk, EqualTimesGiveTheSameRowsAsLibgit2Walk) {
    TempDir dir;
    import_history(dir.path(), {.commits = 400, .max_branches = 9, .merge_percent = 25, .seed = 11, .same_time = true});
    // With equal times the order in which starts are pushed can show in the result, so commits
    // with more than one ref test that the last push counts.
    sh(dir.path(), "git branch dup b0 && git checkout -q --detach b1");  // HEAD also on a branch tip
    const auto slow = full_graph(dir.path());
    sh(dir.path(), "git commit-graph write --reachable");
    EXPECT_EQ(full_graph(dir.path()), slow);
}

TEST(CommitGraphWalk, PagesFromTheFileMatchOneLongWalk) {
    TempDir dir;
    import_history(dir.path(), {.commits = 300, .max_branches = 6, .seed = 3});
    sh(dir.path(), "git commit-graph write --reachable");
    const auto whole = build_commit_graph(dir.path(), 2000, 0);
    ASSERT_TRUE(whole);
    // The pages start at the first row, just after it, in the middle and near the end.
    for (std::uint64_t skip : {0u, 1u, 57u, 200u, 299u}) {
        const auto page = build_commit_graph(dir.path(), 40, skip);
        ASSERT_TRUE(page);
        // The inner min keeps the subtraction from wrapping. With 300 rows, skipping 200 leaves a
        // full page of 40, and skipping 299 leaves 1.
        const std::size_t n =
            std::min<std::size_t>(40, whole->nodes.size() - std::min<std::size_t>(skip, whole->nodes.size()));
        ASSERT_EQ(page->nodes.size(), n) << skip;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(proto::to_json(page->nodes[i]), proto::to_json(whole->nodes[skip + i])) << skip + i;
    }
}

// A file whose levels do not fit the history (here every level set to 1) is noticed
// during the walk, and the graph comes from libgit2's walk instead.
TEST(CommitGraphWalk, InconsistentFileFallsBackToTheFullWalk) {
    TempDir dir;
    import_history(dir.path(), {.commits = 120, .max_branches = 4, .seed = 5});
    const auto slow = full_graph(dir.path());
    sh(dir.path(), "git commit-graph write --reachable");

    std::string bytes;
    {
        std::ifstream in(graph_file(dir.path()), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Reads n bytes, most significant first. The cast keeps a negative char from filling the upper
    // bits with ones.
    auto be = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const std::size_t chunks = static_cast<unsigned char>(bytes[6]);
    std::size_t cdat = 0;
    // Table rows are 12 bytes from offset 8 on: a 4-byte id, then the 8-byte offset read here.
    for (std::size_t i = 0; i < chunks; ++i)
        if (bytes.compare(8 + i * 12, 4, "CDAT") == 0) cdat = be(8 + i * 12 + 4, 8);
    ASSERT_NE(cdat, 0u);
    // --reachable wrote the commits that the refs lead to, and rev-list --all counts the same set,
    // so this is the number of CDAT rows.
    const std::size_t commits = lines_of(sh(dir.path(), "git rev-list --all")).size();
    for (std::size_t k = 0; k < commits; ++k) {
        // The level follows the 20-byte hash and two 4-byte parent fields, at 28 in a row of 36.
        const std::size_t at = cdat + k * 36 + 28;  // level in the top 30 bits
        const auto low_bits = static_cast<unsigned char>(bytes[at + 3]) & 3;
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 0;
        // 4 is level 1 moved past the two low bits, which belong to the commit time and are kept.
        // Level 0 would be refused by entry() already; level 1 everywhere gets as far as parse(),
        // which finds a parent no lower than its child.
        bytes[at + 3] = static_cast<char>(4 | low_bits);
    }
    // git leaves the file read-only, so it has to be made writable before it can be overwritten.
    fs::permissions(graph_file(dir.path()), fs::perms::owner_read | fs::perms::owner_write);
    testing::write_file(graph_file(dir.path()), bytes);

    EXPECT_EQ(full_graph(dir.path()), slow);
}

}  // namespace
}  // namespace lurvik
