// Hunks that add a whole file, and hunks that name another file: the whole-file road is taken
// only where the file really is new on the side the action reads, and never for a patch that
// names another file. A hunk never deletes a tracked file. Git is the judge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sh;
using testing::slurp;
using testing::write_file;

class WholeFileHunks : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / "base.txt", "base\n");
        sh(repo(), "git add -A && git commit -qm first && git tag before");
        write_file(repo() / "f.txt", "committed\n");
        sh(repo(), "git add -A && git commit -qm second");
        write_file(repo() / "f.txt", "committed\nuncommitted\n");
    }
    testing::HttpReply act(const std::string& path, const std::string& patch, const std::string& action) {
        return post("/workspaces/" + id() + "/git/hunk-action",
                    json{{"path", path}, {"hunk_patch", patch}, {"action", action}});
    }
};

TEST_F(WholeFileHunks, ANewFileHunkFromAnOlderBaselineLeavesATrackedFileAlone) {
    // The diff against the older baseline shows f.txt as a new file.
    const std::string patch = sh(repo(), "git diff before -- f.txt");
    ASSERT_NE(patch.find("new file mode"), std::string::npos) << patch;
    const std::string status_before = sh(repo(), "git status --porcelain");
    for (const std::string action : {"Discard", "Stage", "Unstage"}) {
        SCOPED_TRACE(action);
        auto r = act("f.txt", patch, action);
        EXPECT_EQ(r.status, 400u) << r.body;
        EXPECT_NE(r.body.find("act on the whole file instead"), std::string::npos) << r.body;
        EXPECT_EQ(slurp(repo() / "f.txt"), "committed\nuncommitted\n");
        EXPECT_EQ(sh(repo(), "git status --porcelain"), status_before);
    }
}

TEST_F(WholeFileHunks, ANewFileHunkOfAnUntrackedFileStillActsOnTheWholeFile) {
    write_file(repo() / "n.txt", "new\n");
    const std::string patch =
        "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n"
        "@@ -0,0 +1 @@\n+new\n";
    auto r = act("n.txt", patch, "Stage");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git status --porcelain -- n.txt"), "A  n.txt\n");
    r = act("n.txt", patch, "Unstage");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git status --porcelain -- n.txt"), "?? n.txt\n");
    r = act("n.txt", patch, "Discard");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(repo() / "n.txt"));
}

TEST_F(WholeFileHunks, APatchNamingAnotherFileIsRefusedOnEveryRoad) {
    write_file(repo() / "a.txt", "a\n");  // untracked: the whole-file road
    const std::string evil =
        "diff --git a/b.txt b/b.txt\nnew file mode 100644\n--- /dev/null\n+++ b/b.txt\n@@ -0,0 +1 @@\n+evil\n";
    const std::string labels_only = "--- /dev/null\n+++ b/b.txt\n@@ -0,0 +1 @@\n+evil\n";
    for (const auto& patch : {evil, labels_only}) {
        for (const std::string action : {"Stage", "Discard"}) {
            SCOPED_TRACE(action + " " + patch);
            auto r = act("a.txt", patch, action);
            EXPECT_EQ(r.status, 400u) << r.body;
            EXPECT_NE(r.body.find("hunk patch must change only a.txt"), std::string::npos) << r.body;
            EXPECT_EQ(sh(repo(), "git status --porcelain -- a.txt b.txt"), "?? a.txt\n");
            EXPECT_TRUE(fs::exists(repo() / "a.txt"));
        }
    }
}

}  // namespace
}  // namespace lurvik
