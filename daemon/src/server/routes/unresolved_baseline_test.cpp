// A baseline that names no revision is refused in the overview, the file diff and the agent
// tool, instead of being taken as the empty tree (which shows every file as new).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::sh;
using testing::write_file;

class UnresolvedBaseline : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / "a.txt", "one\n");
        sh(repo(), "git add -A && git commit -qm base && git tag v1");
        write_file(repo() / "a.txt", "one\ntwo\n");
    }
};

TEST_F(UnresolvedBaseline, IsAnErrorInEveryRoute) {
    const std::string w = "/workspaces/" + id();
    for (const std::string& route :
         {w + "/review/overview?baseline=nonexistent-ref", w + "/git/diff?path=a.txt&baseline=typo-ref"}) {
        SCOPED_TRACE(route);
        auto r = get(route);
        EXPECT_EQ(r.status, 400u) << r.body;
        EXPECT_NE(r.body.find("does not resolve"), std::string::npos) << r.body;
    }
    auto mark = post(w + "/review/mark", json{{"baseline_ref", "typo-ref"},
                                              {"targets", {{{"file_path", "a.txt"}, {"hunk_hashes", json::array()}}}},
                                              {"reviewed", true}});
    EXPECT_EQ(mark.status, 400u) << mark.body;

    // Baselines that resolve keep working, the unborn-free HEAD and a tag among them.
    for (const std::string& route : {w + "/review/overview?baseline=HEAD", w + "/review/overview?baseline=v1",
                                     w + "/git/diff?path=a.txt&baseline=v1"}) {
        SCOPED_TRACE(route);
        auto r = get(route);
        EXPECT_EQ(r.status, 200u) << r.body;
    }
    auto overview = json::parse(get(w + "/review/overview?baseline=v1").body);
    ASSERT_EQ(overview["files"].size(), 1u);
    EXPECT_EQ(overview["files"][0]["status"], "Modified");
}

TEST_F(UnresolvedBaseline, AnUnbornHeadIsStillTheEmptyTree) {
    testing::TempDir fresh;
    sh(fresh.path(), "git init -q -b trunk .");
    write_file(fresh.path() / "n.txt", "n\n");
    auto ws = store().upsert_workspace(fresh.path());
    ASSERT_TRUE(ws);
    auto r = get("/workspaces/" + ws->id + "/review/overview?baseline=HEAD");
    EXPECT_EQ(r.status, 200u) << r.body;
}

}  // namespace
}  // namespace lurvik
