// Staging under a clean filter whose driver is an outside program: files and hunks reach the
// index as `git add` stores them. Git is the judge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::body_of;
using testing::sh;
using testing::write_file;

class CleanFilterStaging : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / ".gitattributes", "*.txt filter=up\n");
        sh(repo(), "git config filter.up.clean 'tr a-z A-Z'");
        write_file(repo() / "a.txt", "hello\n");
        sh(repo(), "git add -A && git commit -qm base");
    }
    // What `git add` would store for the file as it is now.
    std::string git_add_would_store(const std::string& name) {
        return sh(repo(), "git cat-file -p $(git hash-object --path=" + name + " " + name + ")");
    }
};

TEST_F(CleanFilterStaging, FilesAndHunksAreStoredAsGitAddStoresThem) {
    ASSERT_EQ(sh(repo(), "git show :a.txt"), "HELLO\n");

    // Whole files: a new one and a changed one.
    write_file(repo() / "new.txt", "brand new\n");
    write_file(repo() / "a.txt", "hello\nagain\n");
    auto r = post("/workspaces/" + id() + "/git/stage", json{{"paths", {"new.txt", "a.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    for (const std::string name : {"new.txt", "a.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sh(repo(), "git show :" + name), git_add_would_store(name));
    }
    EXPECT_EQ(sh(repo(), "git show :new.txt"), "BRAND NEW\n");
    EXPECT_EQ(sh(repo(), "git status --porcelain"), "M  a.txt\nA  new.txt\n");

    // A hunk, as the daemon's own diff hands it out.
    write_file(repo() / "a.txt", "hello\nagain\nand more\n");
    r = get("/workspaces/" + id() + "/git/diff?path=a.txt");
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto hunks = body_of(r)["hunks"];
    ASSERT_EQ(hunks.size(), 1u) << r.body;
    r = post("/workspaces/" + id() + "/git/hunk-action",
             json{{"path", "a.txt"}, {"hunk_patch", hunks[0]["patch_text"]}, {"action", "Stage"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git show :a.txt"), "HELLO\nAGAIN\nAND MORE\n");
    EXPECT_EQ(sh(repo(), "git show :a.txt"), git_add_would_store("a.txt"));
    EXPECT_EQ(sh(repo(), "git status --porcelain -- a.txt"), "M  a.txt\n");
}

TEST_F(CleanFilterStaging, AFailingDriverIsAnErrorAndLeavesTheIndexAlone) {
    sh(repo(), "git config filter.up.clean false && git config filter.up.required true");
    write_file(repo() / "a.txt", "changed\n");
    const std::string before = sh(repo(), "git ls-files -s");
    auto r = post("/workspaces/" + id() + "/git/stage", json{{"paths", {"a.txt"}}});
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_NE(r.body.find("git error: "), std::string::npos) << r.body;
    EXPECT_EQ(sh(repo(), "git ls-files -s"), before);
}

}  // namespace
}  // namespace lurvik
