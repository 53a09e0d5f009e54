// Which entry the git change routes act on: a path nothing knows is not found (nothing is
// reported done), and a symbolic link is staged, unstaged and discarded as the link, wherever
// it points, while a path through it stays refused. Git is the judge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sh;
using testing::TempDir;
using testing::write_file;

class GitChangePaths : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / "a.txt", "a\n");
        sh(repo(), "git add -A && git commit -qm base");
        take_events();
    }
    testing::HttpReply change(const std::string& route, const std::string& path) {
        return post("/workspaces/" + id() + "/git/" + route, json{{"paths", {path}}});
    }
    std::string link_target(const std::string& name) const {
        std::string buf(4096, '\0');
        const ssize_t n = ::readlink((repo() / name).c_str(), buf.data(), buf.size());
        return n < 0 ? std::string() : buf.substr(0, static_cast<std::size_t>(n));
    }
};

TEST_F(GitChangePaths, APathThatNothingKnowsIsNotFoundOnEveryRoute) {
    // A name that is not UTF-8 on disk reaches the wire with a replacement character, which
    // names no file.
    write_file(repo() / "caf\xE9.txt", "untracked\n");
    sh(repo(), "git rm -q --cached a.txt && rm a.txt && git add -A");  // a.txt: only in HEAD now
    const std::string status_before = sh(repo(), "git status --porcelain");
    for (const std::string route : {"stage", "unstage", "discard"}) {
        for (const std::string path : {"caf\xEF\xBF\xBD.txt", "gone/never.txt"}) {
            SCOPED_TRACE(route + " " + path);
            auto r = change(route, path);
            EXPECT_EQ(r.status, 404u) << r.body;
            EXPECT_NE(r.body.find("path not found: " + path), std::string::npos) << r.body;
            EXPECT_TRUE(take_events().empty());
            EXPECT_EQ(sh(repo(), "git status --porcelain"), status_before);
        }
    }
    EXPECT_TRUE(fs::exists(repo() / "caf\xE9.txt"));
    // A path HEAD alone still knows is a path to act on.
    EXPECT_EQ(change("unstage", "a.txt").status, 200u);
    EXPECT_EQ(change("discard", "a.txt").status, 200u);
}

TEST_F(GitChangePaths, ALinkPointingOutsideIsStagedUnstagedAndDiscardedAsTheLink) {
    TempDir outside;
    write_file(outside.path() / "keep.txt", "keep\n");
    const std::string target = outside.path().string();
    ASSERT_EQ(::symlink(target.c_str(), (repo() / "ldir").c_str()), 0);

    auto r = change("stage", "ldir");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git ls-files -s ldir").substr(0, 7), "120000 ");
    EXPECT_EQ(sh(repo(), "git cat-file -p :ldir"), target);
    // Reading through the link stays refused.
    r = change("stage", "ldir/keep.txt");
    EXPECT_EQ(r.status, 403u) << r.body;

    sh(repo(), "git commit -qm link && ln -sfn /usr ldir && git add ldir");
    r = change("unstage", "ldir");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git status --porcelain -- ldir"), " M ldir\n");
    r = change("discard", "ldir");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(link_target("ldir"), target);
    EXPECT_EQ(sh(repo(), "git status --porcelain"), "");

    // An untracked link pointing out goes itself; what it points at stays.
    ASSERT_EQ(::symlink(target.c_str(), (repo() / "lnew").c_str()), 0);
    r = change("discard", "lnew");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo() / "lnew")));
    EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

}  // namespace
}  // namespace lurvik
