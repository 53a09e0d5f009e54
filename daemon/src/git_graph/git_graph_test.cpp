// The commit graph on real repositories built with the git CLI, which is also the
// oracle for the walk order and the commit fields.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "base/text_utf8.h"
#include "git_graph/git_commit_detail.h"
#include "git_graph/git_graph.h"
#include "testing/engine_test_support.h"
#include "testing/git_history_fixture.h"

namespace lurvik {
namespace {

using testing::lines_of;
using testing::sh;
using testing::TempDir;
namespace pg = proto::git;

// Keeps the rows in graph order, so the result compares directly with the %H lines of a git log
// run.
std::vector<std::string> shas_of(const pg::CommitGraphResp& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.sha);
    return out;
}

// Comparing the JSON texts covers every serialized field at once, and a mismatch prints both sides
// in readable form.
template <class T>
std::string J(const T& v) {
    return proto::to_json(v);
}

// A failed build is recorded as a test failure but still yields an empty response, so the caller
// goes on and its own checks run against no rows. Tests that expect an error call
// build_commit_graph directly instead.
pg::CommitGraphResp graph(const std::filesystem::path& root, std::uint64_t limit, std::uint64_t skip = 0) {
    auto g = build_commit_graph(root, limit, skip);
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message());
    return g ? *g : pg::CommitGraphResp{};
}

// Fast-import writes objects and refs only, so the repository ends up with history but an empty
// index and no checked-out files. The stream is removed afterwards to leave no stray file in the
// working directory.
void import_history(const std::filesystem::path& dir, const testing::HistoryShape& shape) {
    sh(dir, "git init -q -b b0 .");
    testing::write_file(dir / "stream.fi", testing::fast_import_stream(shape));
    sh(dir, "git fast-import --quiet < stream.fi && rm stream.fi && git symbolic-ref HEAD refs/heads/b0");
}

TEST(CommitGraph, EmptyRepositoryHasNoRowsAndNoLanes) {
    TempDir dir;
    sh(dir.path(), "git init -q .");
    const auto g = graph(dir.path(), 300);
    EXPECT_TRUE(g.nodes.empty());
    // GraphLanes starts its widest count at 1, so this 0 marks a repository without commits. An
    // empty page of a history that has commits reports 1 instead.
    EXPECT_EQ(g.max_lanes, 0u);
}

TEST(CommitGraph, NotARepositoryIsBadRequest) {
    TempDir dir;
    auto g = build_commit_graph(dir.path(), 300, 0);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), ErrorKind::BadRequest);
    // Only the prefix with the path is pinned; the text after the colon may vary.
    EXPECT_TRUE(g.error().message().starts_with("not a git repository at '" + dir.path().string() + "': "))
        << g.error().message();
}

// What git log --all refuses to read is the graph's error, never a graph without those branches
// and tags: a junk line in packed-refs, a branch whose tip commit cannot be read.
TEST(CommitGraph, RefsGitCannotReadAreTheError) {
    // Each second string is shell code appended to the setup below. For the tip commit, sed puts a
    // slash after the first two digits of the id, turning ab12... into ab/12..., the path of a
    // loose object. The chmod is needed because git stores loose objects read-only.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"junk packed-refs line", "git pack-refs --all && echo 'junk line' >> .git/packed-refs"},
        {"unreadable tip commit",
         "f=.git/objects/$(git rev-parse feature | sed 's|^..|&/|') && chmod u+w $f && "
         "echo broken > $f"},
    };
    // Every case gets a fresh repository, since the damage done by one would spoil the next. HEAD
    // is back on main by then, so in the second case the broken commit is reachable only through
    // feature and v1, not from HEAD.
    for (const auto& [what, spoil] : cases) {
        TempDir dir;
        sh(dir.path(),
           "git init -q -b main . && git commit -q --allow-empty -m one && git checkout -q -b feature && "
           "git commit -q --allow-empty -m two && git tag v1 && git checkout -q main && " +
               spoil);
        // Checks the premise first: git itself must fail on the spoiled repository, otherwise
        // demanding an error from the graph would not match git.
        EXPECT_NE(std::system(("git -C '" + dir.path().string() + "' log --all >/dev/null 2>&1").c_str()), 0)
            << what << ": git log --all reads it";
        const auto g = build_commit_graph(dir.path(), 300, 0);
        EXPECT_FALSE(g) << what << ": " << (g ? g->nodes.size() : 0) << " rows";
    }
}

TEST(CommitGraph, LinearHistoryRowsMatchGitLog) {
    TempDir dir;
    // Committer dates one second apart fix the order, so row 0 is the third commit and row 2 the
    // first.
    sh(dir.path(),
       "git init -q -b main . && echo a > a && git add a && "
       "GIT_COMMITTER_DATE=@1600000001 GIT_AUTHOR_NAME='Ann Author' GIT_AUTHOR_EMAIL=ann@example.com "
       "git commit -q -m 'first line' -m 'second paragraph' && echo b >> a && "
       "GIT_COMMITTER_DATE=@1600000002 git commit -qam second && echo c >> a && "
       "GIT_COMMITTER_DATE=@1600000003 git commit -qam third");
    const auto g = graph(dir.path(), 300);
    const auto log = lines_of(sh(dir.path(), "git log --format='%H|%P|%ct|%an|%ae'"));
    ASSERT_EQ(g.nodes.size(), 3u);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(g.max_lanes, 1u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& n = g.nodes[i];
        // The %P field lists all parents separated by spaces; in a linear history there is at most
        // one, so the first parent or an empty string is enough to rebuild git's line.
        std::string parents = n.parent_shas.empty() ? "" : n.parent_shas[0];
        EXPECT_EQ(log[i], n.sha + "|" + parents + "|" + std::to_string(n.timestamp_ms / 1000) + "|" + n.author_name +
                              "|" + n.author_email);
        EXPECT_EQ(n.short_sha, n.sha.substr(0, 7));
        EXPECT_EQ(n.lane, 0u);
        EXPECT_EQ(n.color_index, 0u);
        if (i < 2) {
            // The fields are from lane, to lane, parent id, colour and merge flag. The root row is
            // left out because it has no parent to draw to.
            EXPECT_EQ(J(n.edges), J(std::vector<pg::GraphEdge>{{0, 0, n.parent_shas[0], 0, false}}));
        } else {
            EXPECT_TRUE(n.edges.empty());
        }
    }
    EXPECT_EQ(g.nodes[2].summary, "first line");
    EXPECT_EQ(g.nodes[2].message, "first line\n\nsecond paragraph\n");
    EXPECT_EQ(g.nodes[2].author_name, "Ann Author");
    EXPECT_EQ(g.nodes[0].summary, "third");
    EXPECT_EQ(g.nodes[2].timestamp_ms, 1600000001000);
}

// Messages and author names in the encoding the commit declares are shown in UTF-8, as
// `git log` re-encodes them; bytes it shows unconverted (no declaration, an encoding iconv does
// not know) are shown with U+FFFD for what is not UTF-8.
TEST(CommitGraph, MessagesInADeclaredEncodingAreShownAsGitLogReencodesThem) {
    struct Case {
        const char* encoding;  // i18n.commitEncoding, or "" for none
        const char* message;   // printf escapes
        const char* author;
    };
    const std::vector<Case> cases = {
        {"ISO-8859-1", "Caf\\351 cr\\350me\\n\\nd\\351tail\\n", "Ren\\351 L\\351vesque"},
        {"ISO-8859-1", "premi\\350re\\nligne  suivie\\n\\ncorps\\n", "Zo\\353"},
        {"EUC-JP", "\\306\\374\\313\\334\\270\\354\\n", "\\273\\263\\305\\304"},
        {"", "sans d\\351claration\\n", "Ren\\351"},
        {"x-no-such-encoding", "inconnu \\351\\n", "Ren\\351"},
    };
    TempDir dir;
    sh(dir.path(), "git init -q -b main .");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The shell's printf turns the octal escapes into raw bytes, so the commit really holds
        // text that is not UTF-8. Dates rise with the index, which puts the last case in row 0.
        // For UTF-8 git writes no encoding header, which is how the case with an empty encoding
        // gets a commit without a declaration.
        sh(dir.path(), fmt::format("echo {} > f && git add f && printf '{}' > ../msg{} && "
                                   "GIT_AUTHOR_NAME=\"$(printf '{}')\" GIT_AUTHOR_EMAIL=a@example.com "
                                   "GIT_COMMITTER_DATE=@{} git -c i18n.commitEncoding={} commit -q -F ../msg{}",
                                   i, c.message, i, c.author, 1600000000 + i, *c.encoding ? c.encoding : "UTF-8", i));
    }
    // Messages contain newlines, so a record ends with byte 1 and its fields are split by NUL
    // bytes. Git still puts a newline between records, which is why a leading one is stripped
    // below.
    std::istringstream log(sh(dir.path(), "git -c i18n.logOutputEncoding=UTF-8 log --format='%an%x00%s%x00%B%x01'"));
    const auto g = graph(dir.path(), 300);
    ASSERT_EQ(g.nodes.size(), cases.size());
    for (const auto& n : g.nodes) {
        std::string record;
        ASSERT_TRUE(std::getline(log, record, '\x01'));
        if (record.starts_with('\n')) record.erase(0, 1);
        const auto name_end = record.find('\0');
        const auto summary_end = record.find('\0', name_end + 1);
        EXPECT_EQ(n.author_name, lossy_utf8(record.substr(0, name_end)));
        // The second case has a first paragraph of two lines, which %s joins with a space; the
        // summary must do the same.
        EXPECT_EQ(n.summary, lossy_utf8(record.substr(name_end + 1, summary_end - name_end - 1)));
        EXPECT_EQ(n.message, lossy_utf8(record.substr(summary_end + 1)));
        // The detail shows the commit as its row does.
        auto detail = commit_detail(dir.path(), n.sha);
        ASSERT_TRUE(detail.has_value()) << detail.error().message();
        EXPECT_EQ(detail->node.message, n.message);
        EXPECT_EQ(detail->node.author_name, n.author_name);
    }
    // With five cases and the newest first, case i sits in row 4 - i: row 4 is the first case and
    // row 2 the EUC-JP one. These literals hold independently of the comparison with git's output.
    EXPECT_EQ(g.nodes[4].summary, "Caf\u00e9 cr\u00e8me");
    EXPECT_EQ(g.nodes[2].message, "\u65e5\u672c\u8a9e\n");
}

// All commits share one timestamp: the walk still puts children first, and the rows
// are those drawn for a branch and merge.
TEST(CommitGraph, EqualTimestampsBranchAndMerge) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && echo f > f && git add f && git commit -qm F && "
       "git checkout -qb side && echo b > b && git add b && git commit -qm B && "
       "git checkout -q main && echo a > a && git add a && git commit -qm A && "
       "git merge -q --no-ff side -m M");
    auto rev = [&](const char* r) { return lines_of(sh(dir.path(), std::string("git rev-parse ") + r))[0]; };
    const std::string m = rev("main"), a = rev("main^1"), b = rev("side"), f = rev("side^");
    const auto g = graph(dir.path(), 300);
    // With equal times the date cannot separate A from B, and the first parent A is expected
    // first. F has to wait until both of its children are out.
    ASSERT_EQ(shas_of(g), (std::vector<std::string>{m, a, b, f}));
    EXPECT_EQ(shas_of(g),
              lines_of(sh(dir.path(), "git log --branches --remotes HEAD --topo-order --date-order --format=%H")));
    EXPECT_EQ(J(g.nodes[0].edges), J(std::vector<pg::GraphEdge>{{0, 0, a, 0, false}, {0, 1, b, 1, true}}));
    // Row A lists the segment of B passing through lane 1 before its own segment to F, because
    // pass-through segments come first.
    EXPECT_EQ(J(g.nodes[1].edges), J(std::vector<pg::GraphEdge>{{1, 1, b, 1, false}, {0, 0, f, 0, false}}));
    EXPECT_EQ(g.nodes[2].lane, 1u);
    EXPECT_EQ(g.nodes[2].color_index, 1u);
    // A already made lane 0 expect F, so B joins it there: its segment runs from lane 1 to lane 0
    // and keeps colour 1.
    EXPECT_EQ(J(g.nodes[2].edges), J(std::vector<pg::GraphEdge>{{0, 0, f, 0, false}, {1, 0, f, 1, false}}));
    EXPECT_EQ(g.nodes[3].lane, 0u);
    EXPECT_TRUE(g.nodes[3].edges.empty());
    EXPECT_EQ(g.max_lanes, 2u);
}

TEST(CommitGraph, OrderMatchesGitLogTopoDateOrder) {
    TempDir dir;
    import_history(dir.path(), {.commits = 400, .max_branches = 8});
    // Also a detached HEAD on an old commit that no branch tip shows first.
    sh(dir.path(), "git checkout -q --detach b0~5");
    // The revisions named are the graph's own starting points, so tags are not followed. Of the
    // two order options the later one decides, giving commit date order with no parent before its
    // children.
    const auto want =
        lines_of(sh(dir.path(), "git log --branches --remotes HEAD --topo-order --date-order --format=%H"));
    const auto g = graph(dir.path(), 2000);
    ASSERT_GT(want.size(), 300u);
    EXPECT_EQ(shas_of(g), want);

    // Sanity of the lanes: every edge leads to the lane where its parent is drawn or
    // passes through until then.
    std::size_t merges = 0;
    for (const auto& n : g.nodes) {
        // The reverse is not checked, since a root's row may still carry segments of other lanes
        // passing through.
        if (!n.parent_shas.empty()) {
            EXPECT_FALSE(n.edges.empty());
        }
        for (const auto& e : n.edges) {
            // Lanes count from 0 and max_lanes is a count, hence strictly less.
            EXPECT_LT(e.from_lane, g.max_lanes);
            EXPECT_LT(e.to_lane, g.max_lanes);
            if (e.is_merge) ++merges;
        }
    }
    // Guards against a generated history with too few merges to exercise the lanes.
    EXPECT_GT(merges, 10u);
    // The tag-only commit is not shown.
    const std::string tagged = lines_of(sh(dir.path(), "git rev-parse only-tagged"))[0];
    for (const auto& n : g.nodes) EXPECT_NE(n.sha, tagged);
}

TEST(CommitGraph, PagesConcatenateToTheWholeGraph) {
    TempDir dir;
    import_history(dir.path(), {.commits = 150, .max_branches = 5, .seed = 7});
    const auto whole = graph(dir.path(), 2000);
    ASSERT_GT(whole.nodes.size(), 100u);

    std::vector<pg::CommitGraphNode> joined;
    // The step equals the page size, so no row is skipped or repeated. The bound goes past the end
    // on purpose: with 150 rows the last pages would start at 138 and 161, and the latter must add
    // nothing.
    for (std::uint64_t skip = 0; skip < whole.nodes.size() + 20; skip += 23) {
        const auto page = graph(dir.path(), 23, skip);
        joined.insert(joined.end(), page.nodes.begin(), page.nodes.end());
    }
    ASSERT_EQ(joined.size(), whole.nodes.size());
    // Whole nodes are compared, lanes, colours and edges included, so a page that did not pass its
    // skipped rows through the lane state would differ here.
    for (std::size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(J(joined[i]), J(whole.nodes[i])) << "row " << i;

    // max_lanes covers the skipped rows too: equal to a walk from the first row.
    const auto late = graph(dir.path(), 50, 100);
    EXPECT_EQ(late.max_lanes, graph(dir.path(), 150).max_lanes);

    const auto none = graph(dir.path(), 0);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_EQ(none.max_lanes, 1u);
    EXPECT_TRUE(graph(dir.path(), 300, whole.nodes.size()).nodes.empty());
    // Adding 300 to this skip would wrap around to 299, so a plain skip + limit could pass for an
    // early position; the page must be empty.
    EXPECT_TRUE(graph(dir.path(), 300, std::numeric_limits<std::uint64_t>::max()).nodes.empty());
}

TEST(CommitGraph, PageSizeIsCappedAt2000) {
    TempDir dir;
    import_history(dir.path(), {.commits = 2100, .max_branches = 1});
    EXPECT_EQ(graph(dir.path(), 5000).nodes.size(), 2000u);
    // The cap limits the rows returned, not the depth reached: 50 skipped plus 2000 shown is 2050,
    // still within the 2100 commits.
    EXPECT_EQ(graph(dir.path(), 5000, 50).nodes.size(), 2000u);
    EXPECT_EQ(graph(dir.path(), 5000, 2000).nodes.size(), 100u);
}

TEST(CommitGraph, RefBadgesInOrderHeadBranchesTags) {
    TempDir dir;
    // The annotated tag points at a tag object, so its badge appears only if the tag is followed
    // to its commit. The symbolic origin/HEAD gets no badge of its own.
    sh(dir.path(),
       "git init -q -b main . && echo a > a && git add a && git commit -qm one && "
       "echo b >> a && git commit -qam two && git tag stable && git tag -a -m note annotated HEAD~1 && "
       "git branch feature HEAD~1 && git update-ref refs/remotes/origin/main HEAD && "
       "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
    auto g = graph(dir.path(), 10);
    ASSERT_EQ(g.nodes.size(), 2u);
    using K = pg::GitRefKind;
    EXPECT_EQ(J(g.nodes[0].refs), J(std::vector<pg::GitRefBadge>{
                                      {"HEAD -> main", K::Head},
                                      {"main", K::LocalBranch},
                                      {"origin/main", K::RemoteBranch},
                                      {"stable", K::Tag},
                                  }));
    EXPECT_EQ(J(g.nodes[1].refs), J(std::vector<pg::GitRefBadge>{{"feature", K::LocalBranch}, {"annotated", K::Tag}}));

    // A checked-out branch whose name is not UTF-8: HEAD keeps its badge, the branch has none.
    sh(dir.path(), "b=$(printf 'bad\\377name') && git branch \"$b\" && git symbolic-ref HEAD \"refs/heads/$b\"");
    g = graph(dir.path(), 10);
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(J(g.nodes[0].refs), J(std::vector<pg::GitRefBadge>{
                                      {"HEAD -> HEAD", K::Head},
                                      {"main", K::LocalBranch},
                                      {"origin/main", K::RemoteBranch},
                                      {"stable", K::Tag},
                                  }));

    // Main still points at the newer commit, so both rows remain while HEAD moves to row 1. Only
    // the front badge is compared: detached, it is plain HEAD without an arrow, ahead of the
    // branch and tag already there.
    sh(dir.path(), "git checkout -q --detach HEAD~1");
    g = graph(dir.path(), 10);
    ASSERT_EQ(g.nodes.size(), 2u);
    EXPECT_EQ(J(g.nodes[1].refs.front()), J(pg::GitRefBadge{"HEAD", K::Head}));
}

}  // namespace
}  // namespace lurvik
