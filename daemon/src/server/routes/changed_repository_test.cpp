// A repository that changes under a registered workspace, against git on a twin copy: one made
// inside a subfolder workspace, the workspace's folder replaced by a link to another repository,
// a work tree moved elsewhere by core.worktree; and a git folder offered as a workspace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/status_observation.h"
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
using testing::write_file;

// Sets the identity in the repository's own config, so commits do not depend on the machine's
// global settings. Each git init in these tests needs it again, a nested repository included,
// because that one has a config of its own.
const char* const kGitSetup = "git config user.name T && git config user.email t@e";

// Registers the folder and returns the workspace id for the route paths. It uses EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::string registered(TestDaemon& server, const fs::path& root) {
    auto created = server.post("/api/v1/workspaces", json{{"root_path", root.string()}});
    EXPECT_EQ(created.status, 200u) << created.body;
    return created.json().value("id", "");
}

// The index and HEAD's tree of the repository whose top is `top`, as git lists them.
std::string repository_state(const fs::path& top) {
    // Compares the tree's id, not the commit's: a commit id also covers its timestamps, so twins
    // committed a second apart would differ with equal contents. Before the first commit rev-parse
    // prints nothing and fails, and "unborn" stands in for the tree.
    return sh(top, "git ls-files --stage; git rev-parse -q --verify 'HEAD^{tree}' || echo unborn");
}

// The daemon acts on one copy and plain git on the twin, and after each step both the inner and
// the outer repositories must match. A daemon that kept using the outer repository it had opened
// first would change the wrong index.
TEST(ChangedRepository, ARepositoryMadeInsideASubfolderWorkspaceIsTheOneActedOn) {
    TempDir place;
    const fs::path outer = place.path() / "repo";
    fs::create_directories(outer / "sub");
    sh(outer, std::string("git init -q -b main && ") + kGitSetup +
                  " && echo a > sub/a.txt && echo t > top.txt && git add -A && git commit -qm base");
    // Copied after the base commit, so both start with the same objects, index and HEAD.
    sh(place.path(), "cp -a repo twin");
    const fs::path twin = place.path() / "twin";
    TestDaemon server;
    const std::string id = registered(server, outer / "sub");
    const std::string base = "/api/v1/workspaces/" + id;
    // The outer repository is open for the workspace now.
    ASSERT_EQ(server.get(base + "/git/status").status, 200u);

    // The inner repository starts empty, so a.txt, which the outer one tracks as sub/a.txt, is
    // untracked here just like n.txt.
    for (const fs::path& top : {outer, twin})
        sh(top / "sub", std::string("git init -q -b main && ") + kGitSetup + " && echo n > n.txt");
    // Paths are relative to the workspace folder, which is now also the top of the inner
    // repository.
    auto staged = server.post(base + "/git/stage", json{{"paths", {"n.txt", "a.txt"}}});
    EXPECT_EQ(staged.status, 200u) << staged.body;
    sh(twin / "sub", "git add -A -- n.txt a.txt");
    EXPECT_EQ(repository_state(outer / "sub"), repository_state(twin / "sub"));
    EXPECT_EQ(repository_state(outer), repository_state(twin)) << "the outer repository's index is left alone";

    // The inner repository's first commit: its state goes from "unborn" to a tree holding a.txt
    // and n.txt, while the outer HEAD must stay at base.
    auto committed = server.post(base + "/git/commit", json{{"message", "inner"}});
    EXPECT_EQ(committed.status, 200u) << committed.body;
    sh(twin / "sub", "git commit -qm inner");
    EXPECT_EQ(repository_state(outer / "sub"), repository_state(twin / "sub"));
    EXPECT_EQ(repository_state(outer), repository_state(twin));
    // Leaves one tracked file modified and one file untracked, so the final comparison has both
    // kinds of change to show.
    for (const fs::path& top : {outer, twin}) sh(top / "sub", "echo more >> a.txt && echo u > u.txt");
    EXPECT_EQ(describe(testing::served_observation(server, id, true)),
              describe(testing::git_observation(twin / "sub", true)));
}

TEST(ChangedRepository, AFolderReplacedByALinkToAnotherRepositoryIsThatRepository) {
    TempDir place;
    for (const char* copy : {"one", "two"}) {
        const fs::path at = place.path() / copy;
        fs::create_directories(at / "parent/sub");
        fs::create_directories(at / "other");
        // The parent keeps a staged change and an untracked file. A commit that went to it by
        // mistake would take in top.txt and change its HEAD tree, which the last comparison would
        // show.
        sh(at / "parent", std::string("git init -q -b main && ") + kGitSetup +
                              " && echo a > sub/a.txt && echo t > top.txt && git add -A && git commit -qm base"
                              " && echo staged >> top.txt && git add top.txt && echo u > untracked.txt");
        sh(at / "other", std::string("git init -q -b main && ") + kGitSetup +
                             " && echo o > o.txt && git add -A && git commit -qm other && echo more >> o.txt");
    }
    const fs::path root = place.path() / "one/parent/sub", twin = place.path() / "two/parent/sub";
    TestDaemon server;
    const std::string id = registered(server, root);
    const std::string base = "/api/v1/workspaces/" + id;
    // Has the daemon answer for the parent repository before the swap, so the later answers must
    // notice the change and not just open the right repository first.
    ASSERT_EQ(server.get(base + "/git/status").status, 200u);

    // Under "one", parent/sub moves to parent/sub.away and parent/sub becomes a link to one/other;
    // "two" gets the same. Writing sub/n.txt then goes through the link and creates other/n.txt.
    for (const fs::path& sub : {root, twin}) {
        fs::rename(sub, sub.parent_path() / "sub.away");
        fs::create_directory_symlink(sub.parent_path().parent_path() / "other", sub);
        write_file(sub / "n.txt", "n\n");
    }
    // git from the folder works on the repository the link leads to.
    EXPECT_EQ(describe(testing::served_observation(server, id, true)),
              describe(testing::git_observation(place.path() / "two/other", true)));
    // Only n.txt is staged, so the modified o.txt must stay out of the index and of the commit
    // that follows.
    auto staged = server.post(base + "/git/stage", json{{"paths", {"n.txt"}}});
    EXPECT_EQ(staged.status, 200u) << staged.body;
    sh(twin, "git add -- n.txt");
    auto committed = server.post(base + "/git/commit", json{{"message", "through the link"}});
    EXPECT_EQ(committed.status, 200u) << committed.body;
    sh(twin, "git commit -qm 'through the link'");
    // "other" must have gained the commit, and "parent" must still have top.txt staged and its old
    // HEAD.
    for (const char* repo : {"other", "parent"})
        EXPECT_EQ(repository_state(place.path() / "one" / repo), repository_state(place.path() / "two" / repo)) << repo;
}

// With core.worktree set, git run in the workspace folder reports on another folder's files. The
// git routes must refuse with an error that names that folder, while the tree still answers.
TEST(ChangedRepository, AWorkTreeElsewhereIsRefusedNamingIt) {
    TempDir place;
    const fs::path root = place.path() / "repo", elsewhere = place.path() / "elsewhere";
    fs::create_directories(root);
    fs::create_directories(elsewhere);
    sh(root, std::string("git init -q -b main && ") + kGitSetup +
                 " && echo a > a.txt && git add -A && git commit -qm base && echo b > b.txt");
    write_file(elsewhere / "e.txt", "e\n");
    TestDaemon server;
    const std::string id = registered(server, root);
    const std::string base = "/api/v1/workspaces/" + id;
    ASSERT_EQ(server.get(base + "/git/status").status, 200u);

    sh(root, "git config core.worktree " + elsewhere.string());
    // git there answers for the other folder, whose files the workspace's file routes do not show.
    EXPECT_NE(sh(root, "git status --porcelain").find("?? e.txt\n"), std::string::npos);
    // The braced list sends all five requests, in this order, before the first reply is checked.
    // The commit therefore comes after the stage attempt.
    for (const auto& [what, reply] : std::vector<std::pair<std::string, testing::HttpReply>>{
             {"status", server.get(base + "/git/status")},
             {"diff", server.get(base + "/git/diff?path=b.txt&scope=workdir")},
             {"overview", server.get(base + "/review/overview")},
             {"stage", server.post(base + "/git/stage", json{{"paths", {"b.txt"}}})},
             {"commit", server.post(base + "/git/commit", json{{"message", "m"}})},
         }) {
        EXPECT_EQ(reply.status, 400u) << what << ": " << reply.body;
        EXPECT_NE(reply.body.find("core.worktree = " + elsewhere.string()), std::string::npos)
            << what << ": " << reply.body;
    }
    // The tree shows the workspace's files without git columns from the other folder.
    auto tree = server.get(base + "/tree");
    ASSERT_EQ(tree.status, 200u) << tree.body;
    EXPECT_EQ(tree.body.find("\"Untracked\""), std::string::npos) << tree.body;
    // The sed turns "100644 blob <id>", tab, "a.txt" into "100644 <id> 0", tab, "a.txt", the form
    // ls-files prints for stage 0. Equal output means the index holds just what HEAD does, so
    // b.txt was not left staged.
    EXPECT_EQ(sh(root, "git ls-files --stage"), sh(root, "git ls-tree -r HEAD | sed 's/ blob / /;s/\\t/ 0\\t/'"));
}

TEST(ChangedRepository, AGitFolderIsNoWorkspace) {
    TempDir place;
    const fs::path repo = place.path() / "repo";
    fs::create_directories(repo);
    // Makes the hooks folder explicitly, since git init creates it only when its template has one.
    sh(repo, std::string("git init -q -b main && ") + kGitSetup +
                 " && echo a > a.txt && git add -A && git commit -qm base && mkdir -p .git/hooks");
    TestDaemon server;
    // Covers the git folder itself and two folders inside it. Git is asked first, and the daemon's
    // refusal must carry the same phrase as git's own.
    for (const fs::path& folder : {repo / ".git", repo / ".git/hooks", repo / ".git/refs/heads"}) {
        const auto git = run_shell(folder, "git status");
        EXPECT_NE(git.status, 0) << folder;
        EXPECT_NE(git.out.find("must be run in a work tree"), std::string::npos) << git.out;
        auto created = server.post("/api/v1/workspaces", json{{"root_path", folder.string()}});
        EXPECT_EQ(created.status, 400u) << folder << ": " << created.body;
        EXPECT_NE(created.body.find("must be run in a work tree"), std::string::npos) << created.body;
    }
    // None of the three refused folders may remain in the list.
    EXPECT_EQ(server.get("/api/v1/workspaces").json().size(), 0u);
    // The work tree itself is one.
    EXPECT_EQ(server.post("/api/v1/workspaces", json{{"root_path", repo.string()}}).status, 200u);
}

}  // namespace
}  // namespace lurvik
