// What a workspace below the repository's top commits: what is staged in its folder, the only
// paths its status lists, and nothing staged outside it (kept staged). Against git on a twin copy,
// where what is staged outside is set aside for git's commit and put back after it; during a merge
// against git's refusal of a partial commit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_shell;
using testing::sh;
using testing::TempDir;
using testing::TestDaemon;

// git's commit of the folder's staged entries alone: the index outside it reset to HEAD for the
// commit, then put back whole.
std::string folder_commit(const std::string& options) {
    return "i=$(git rev-parse --git-path index) && cp \"$i\" \"$i.whole\" && "
           "git reset -q -- ':/' ':(top,exclude)crates/core'; git commit -q " +
           options + "; s=$?; cp \"$i.whole\" \"$i\"; exit $s";
}

struct Case {
    std::string name;
    std::string change;  // at the top of both copies, after the first commit
    bool amend = false;
    std::string git;        // in the twin's workspace folder
    unsigned status = 200;  // the route's answer
};

TEST(SubfolderCommit, CommitsWhatTheFolderStagedAloneAsGitDoesWithTheRestSetAside) {
    const std::vector<Case> cases = {
        {"a deletion staged outside", "git rm -q crates/cli/README.md && echo b >> crates/core/a.rs && git add -A",
         false, folder_commit("-m c")},
        {"changes staged outside and in the folder, an amend",
         "echo more >> top.txt && echo n > crates/cli/new.txt && echo c > crates/core/c.rs && git add -A", true,
         folder_commit("--amend -m c")},
        {"a folder that HEAD lacks",
         "mkdir -p crates/core/deep && echo d > crates/core/deep/d.rs && "
         "echo o >> crates/cli/README.md && git add -A",
         false, folder_commit("-m c")},
        {"a rename out of the folder", "git mv crates/core/a.rs crates/cli/a.rs", false, folder_commit("-m c")},
        {"only outside staged", "echo more >> top.txt && git add -A", false, folder_commit("-m c"), 400},
        {"a merge with changes outside",
         "git checkout -q -b side && echo s >> top.txt && echo s >> crates/core/a.rs && git commit -qam side && "
         "git checkout -q main && echo m > m.txt && git add m.txt && git commit -qm main && "
         "git merge -q --no-commit --no-ff side",
         false, "git commit -qm c -- .", 400},
        {"a merge whose changes all lie in the folder",
         "git checkout -q -b side && echo s >> crates/core/a.rs && git commit -qam side && "
         "git checkout -q main && echo m > m.txt && git add m.txt && git commit -qm main && "
         "git merge -q --no-commit --no-ff side",
         false, "git commit -qm c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir place;
        const fs::path top = place.path() / "repo", twin = place.path() / "twin";
        fs::create_directories(top / "crates/core");
        fs::create_directories(top / "crates/cli");
        sh(top,
           "git init -q -b main && git config user.name T && git config user.email t@e && echo a > crates/core/a.rs && "
           "echo r > crates/cli/README.md && echo t > top.txt && git add -A && git commit -qm base && " +
               c.change);
        sh(place.path(), "cp -a repo twin");
        TestDaemon server;
        auto created = server.post("/api/v1/workspaces", json{{"root_path", (top / "crates/core").string()}});
        ASSERT_EQ(created.status, 200u) << created.body;
        const std::string base = "/api/v1/workspaces/" + created.json()["id"].get<std::string>();
        // The page lists what git lists staged in the folder, what the commit then records.
        std::string listed;
        const json status = server.get(base + "/git/status").json();
        for (const auto& row : status["staged"])
            listed += row["status"].get<std::string>().substr(0, 1) + "\t" + row["path"].get<std::string>() + "\n";
        EXPECT_EQ(listed, sh(twin / "crates/core",
                             "git diff --cached --name-status --relative -- . | sed -E 's/^([A-Z])[0-9]*/\\1/'"));

        auto committed = server.post(base + "/git/commit", json{{"message", "c"}, {"amend", c.amend}});
        EXPECT_EQ(committed.status, c.status) << committed.body;
        const auto git = run_shell(twin / "crates/core", c.git);
        EXPECT_EQ(git.status == 0, c.status == 200) << git.out;
        if (c.status != 200 && c.name.starts_with("a merge")) {
            EXPECT_NE(git.out.find("partial commit during a merge"), std::string::npos) << git.out;
            EXPECT_NE(committed.body.find("partial commit during a merge"), std::string::npos) << committed.body;
        }
        const std::string state =
            "git ls-files --stage; git log --format='%T %P %s' -3; git status --porcelain; test -e .git/MERGE_HEAD && echo merging; true";
        // The same commit id as the twin's when the author's and committer's times agree; the trees
        // and what stays staged always.
        EXPECT_EQ(sh(top, state), sh(twin, state));
    }
}

}  // namespace
}  // namespace lurvik
