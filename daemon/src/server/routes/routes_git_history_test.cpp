// The git history routes through the HTTP service: compare refs, worktrees, graph pages and
// commit detail against the git CLI, and the graph query's refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"
#include "testing/git_history_fixture.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::body_of;
using testing::lines_of;
using testing::sh;
using testing::TempDir;

// Builds five commits: "one", then "side" and "two" on diverging branches, their merge, and a
// rename of a.txt to b.txt on main. The tests use these counts and positions, so a commit added
// here changes their expected values.
class GitHistoryRoutes : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        sh(repo(),
           "echo one > a.txt && git add a.txt && git commit -qm one && "
           "git checkout -qb side && echo side > s.txt && git add s.txt && git commit -qm side && "
           "git checkout -q main && echo two >> a.txt && git commit -qam two && "
           "git merge -q --no-ff -m merge side && git mv a.txt b.txt && git commit -qm rename");
    }
    // Returns the page's shas in the order the route gave them. The query must bring its own "?",
    // and an empty one asks for the default page.
    std::vector<std::string> graph_shas(const std::string& query) {
        auto r = get("/workspaces/" + id() + "/git/graph" + query);
        EXPECT_EQ(r.status, 200u) << r.body;
        std::vector<std::string> out;
        const json page = body_of(r);
        for (const auto& n : page["nodes"]) out.push_back(n["sha"]);
        return out;
    }
};

TEST_F(GitHistoryRoutes, GraphPagesFollowGitLogOrder) {
    // Of the two order flags the last one wins: no parent comes before its children, and otherwise
    // the order goes by commit time.
    auto all = lines_of(sh(repo(), "git log --branches --remotes HEAD --topo-order --date-order --format=%H"));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(graph_shas(""), all);
    EXPECT_EQ(graph_shas("?limit=2&skip=1"), (std::vector<std::string>{all[1], all[2]}));
    // Three of five rows are skipped, so two are left however large the limit. A limit of 0 means
    // an empty page, not an unlimited one, and a skip past the end is no error.
    EXPECT_EQ(graph_shas("?skip=3&limit=5000"), (std::vector<std::string>{all[3], all[4]}));
    EXPECT_TRUE(graph_shas("?limit=0").empty());
    EXPECT_TRUE(graph_shas("?skip=99").empty());

    auto r = get("/workspaces/" + id() + "/git/graph?limit=1");
    auto node = body_of(r)["nodes"][0];
    EXPECT_EQ(node["summary"], "rename");
    EXPECT_EQ(node["refs"][0], (json{{"name", "HEAD -> main"}, {"kind", "Head"}}));
    EXPECT_EQ(body_of(r)["max_lanes"], 1);
}

TEST_F(GitHistoryRoutes, GraphPageIsCappedAt2000Rows) {
    // Writes a branch of 2001 commits in one stream, far quicker than as many git commit runs.
    // Each commit after the first names the one before it as parent, and the times rise by a
    // second, which keeps the order fixed.
    sh(repo(),
       "i=0; { while [ $i -lt 2001 ]; do i=$((i+1)); "
       "printf 'commit refs/heads/long\\nmark :%d\\ncommitter t <t@e> %d +0000\\ndata 1\\nx\\n' $i $((1600000000+i)); "
       "[ $i -gt 1 ] && printf 'from :%d\\n' $((i-1)); echo; done; } | git fast-import --quiet");
    EXPECT_EQ(graph_shas("?limit=5000").size(), 2000u);
    // The graph has the 2001 new commits and the fixture's 5, 2006 in all, so the second page
    // holds the 6 left after the first 2000.
    EXPECT_EQ(graph_shas("?limit=5000&skip=2000").size(), 2001u + 5 - 2000);
}

TEST_F(GitHistoryRoutes, GraphQueryRefusalsComeBeforeTheLookup) {
    // The last value is 2 to the power of 64, one more than an unsigned 64-bit number can hold.
    for (std::string query : {"limit=-1", "limit=abc", "skip=1.5", "skip=1&skip=2", "limit=18446744073709551616"}) {
        SCOPED_TRACE(query);
        // The unknown workspace must get the same 400 as the known one; a 404 would mean the
        // lookup came first.
        for (const std::string& ws : {id(), std::string("nope")}) {
            auto r = get("/workspaces/" + ws + "/git/graph?" + query);
            EXPECT_EQ(r.status, 400u);
            EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
        }
    }
    auto r = get("/workspaces/" + id() + "/git/graph?skip=1&skip=2");
    EXPECT_NE(r.body.find("duplicate field `skip`"), std::string::npos) << r.body;
    // Unknown keys are ignored.
    EXPECT_EQ(graph_shas("?limit=1&colour=red").size(), 1u);
}

TEST_F(GitHistoryRoutes, CommitDetailMatchesGitShow) {
    // First parents back from the tip: the rename, the merge, "two" and the root commit "one", so
    // a rename, a merge and a commit without a parent are all covered.
    for (std::string rev : {"HEAD", "HEAD~1", "HEAD~2", "HEAD~3"}) {
        SCOPED_TRACE(rev);
        auto sha = lines_of(sh(repo(), "git rev-parse " + rev)).at(0);
        auto r = get("/workspaces/" + id() + "/git/commits/" + sha);
        ASSERT_EQ(r.status, 200u) << r.body;
        auto detail = body_of(r);
        EXPECT_EQ(detail["node"]["sha"], sha);
        std::string numstat;
        for (auto& f : detail["files"]) {
            numstat += std::to_string(f["additions"].get<int>()) + "\t" + std::to_string(f["deletions"].get<int>()) +
                       "\t" + f["path"].get<std::string>() + "\n";
        }
        // A merge is compared with its first parent alone. For a rename git prints "a.txt =>
        // b.txt", which sed cuts down to "b.txt", the path the route reports; blank lines are
        // dropped.
        auto expected = sh(repo(), "git show --numstat -M --diff-merges=first-parent --format= " + sha +
                                       " | sed -E 's/\\t[^\\t]* => ([^\\t]*)$/\\t\\1/; /^$/d'");
        EXPECT_EQ(numstat, expected);
    }
    auto r = get("/workspaces/" + id() + "/git/commits/xyz");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(body_of(r)["error"], "invalid commit sha: xyz");
    // Forty hex digits pass as a sha, so what is refused here is the workspace.
    r = get("/workspaces/nope/git/commits/" + std::string(40, 'a'));
    EXPECT_EQ(body_of(r), (json{{"error", "workspace not found: nope"}, {"code", "not_found"}}));
}

TEST_F(GitHistoryRoutes, CompareRefsListHeadAndBranches) {
    auto r = get("/workspaces/" + id() + "/git/refs");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto refs = body_of(r);
    ASSERT_TRUE(refs.is_array());
    std::vector<std::string> names;
    for (auto& ref : refs) names.push_back(ref["name"]);
    EXPECT_EQ(names.front(), "HEAD");
    EXPECT_NE(std::find(names.begin(), names.end(), "side"), names.end());
    auto head_short = lines_of(sh(repo(), "git rev-parse --short=7 HEAD")).at(0);
    EXPECT_EQ(refs[0]["short_sha"], head_short);
}

TEST_F(GitHistoryRoutes, WorktreesMarkTheRegisteredWorkspace) {
    TempDir other;
    const fs::path linked = other.path() / "linked";
    // Git refuses to check out one branch in two worktrees; "side" is free because the fixture
    // ends on main.
    sh(repo(), "git worktree add -q '" + linked.string() + "' side 2>&1");
    // Registered before the request, so the listing can match the linked folder to a workspace id.
    auto linked_ws = store().upsert_workspace(linked);
    ASSERT_TRUE(linked_ws);
    auto r = get("/workspaces/" + id() + "/git/worktrees");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto list = body_of(r);
    ASSERT_EQ(list.size(), 2u) << r.body;
    EXPECT_EQ(list[0]["root_path"], repo().string());
    EXPECT_EQ(list[0]["is_main"], true);
    EXPECT_EQ(list[0]["registered_workspace_id"], id());
    EXPECT_EQ(list[1]["root_path"], linked.string());
    EXPECT_EQ(list[1]["branch"], "side");
    EXPECT_EQ(list[1]["registered_workspace_id"], linked_ws->id);
}

// Without a repository, refs and worktrees answer an empty list with no error, while the graph and
// commit detail refuse with 400. An unknown workspace is a 404 even for the first two.
TEST_F(GitHistoryRoutes, AFolderOutsideAnyRepository) {
    TempDir plain;
    auto ws = store().upsert_workspace(plain.path());
    ASSERT_TRUE(ws);
    const std::string base = "/workspaces/" + ws->id + "/git/";
    EXPECT_EQ(get(base + "refs").body, "[]");
    EXPECT_EQ(get(base + "worktrees").body, "[]");
    for (const std::string& route : std::vector<std::string>{"graph", "commits/" + std::string(40, 'a')}) {
        auto r = get(base + route);
        EXPECT_EQ(r.status, 400u);
        EXPECT_TRUE(body_of(r)["error"].get<std::string>().starts_with("not a git repository at '")) << r.body;
    }
    for (std::string route : {"refs", "worktrees", "graph"}) {
        EXPECT_EQ(get("/workspaces/nope/git/" + route).status, 404u);
    }
}

}  // namespace
}  // namespace lurvik
