// Repositories with format extensions, against git on a twin copy: those git serves and libgit2
// opens when told of them are served as git serves them (a work tree's own config.worktree
// honoured); those libgit2 cannot read are refused at registration naming the extension, never
// taken for a folder without a repository.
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

// A case either expects service or a refusal: with refused empty the loop compares the daemon's
// answers with git's, otherwise it looks for those words in the body of a 400 reply. The words
// carry the extension's name in lower case, so futureThing in the set-up is expected as
// futurething.
struct Case {
    std::string name;
    std::string setup;    // in the place's folder; leaves the workspace at "repo"
    std::string refused;  // the words of the refusal; empty: served
};

// Ends back in the place's folder, so a case can clone the origin to "repo" beside it. Without
// uploadpack.allowFilter the origin would not honour the clone's --filter, and the clone would be
// a full one.
const char* const kOrigin =
    "git init -q -b main origin && cd origin && git config user.name T && git config user.email t@e && "
    "mkdir -p a b && seq 1 5 > a/x.txt && seq 1 3 > b/y.txt && echo t > top.txt && git add -A && "
    "git commit -qm base && git config uploadpack.allowFilter true && cd .. && ";

TEST(RepositoryExtensions, ServedAsGitServesThemOrRefusedNamingTheExtension) {
    const std::vector<Case> cases = {
        {"a sparse partial clone",
         std::string(kOrigin) + "git clone -q --filter=blob:none --sparse \"file://$PWD/origin\" repo && cd repo && "
                                "git sparse-checkout set a && seq 1 7 > a/x.txt && echo n > a/n.txt && git add a/n.txt",
         ""},
        {"partialclone as older git wrote it",
         std::string(kOrigin) + "git clone -q --filter=blob:none \"file://$PWD/origin\" repo && cd repo && "
                                "git config extensions.partialclone origin && echo more >> top.txt",
         ""},
        {"the work tree's own configuration",
         "git init -q -b main repo && cd repo && git config core.repositoryformatversion 1 && "
         "git config extensions.worktreeConfig true && git config user.name T && git config user.email t@e && "
         "echo x > x.sh && git add -A && git commit -qm base && chmod +x x.sh && "
         "git config --worktree core.filemode false",
         ""},
        {"preciousObjects",
         "git init -q -b main repo && cd repo && git config core.repositoryformatversion 1 && "
         "git config extensions.preciousObjects true && git config user.name T && git config user.email t@e && "
         "echo c > c.txt && git add -A && git commit -qm base && echo u > u.txt",
         ""},
        {"SHA-256 objects", "git init -q -b main --object-format=sha256 repo && cd repo && echo u > u.txt",
         "extensions.objectformat = sha256"},
        {"an extension nobody knows",
         "git init -q -b main repo && cd repo && git config core.repositoryformatversion 1 && "
         "git config extensions.futureThing yes",
         "extensions.futurething = yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir place;
        sh(place.path(), c.setup);
        // Copied before the daemon starts, with modes and times kept, so git's own status, which
        // may rewrite the index, runs on the twin and never touches the daemon's repository.
        sh(place.path(), "cp -a repo twin");
        const fs::path root = place.path() / "repo", twin = place.path() / "twin";
        // Run for each case but checked only for the served ones, since git itself fails on an
        // extension it does not know.
        const auto git = run_shell(twin, "git status --porcelain");
        TestDaemon server;
        auto created = server.post("/api/v1/workspaces", json{{"root_path", root.string()}});
        if (!c.refused.empty()) {
            EXPECT_EQ(created.status, 400u) << created.body;
            EXPECT_NE(created.body.find(c.refused), std::string::npos) << created.body;
            // Each case has a daemon of its own, so an empty list shows that the refused
            // registration left no workspace behind.
            EXPECT_EQ(server.get("/api/v1/workspaces").json().size(), 0u);
            continue;
        }
        EXPECT_EQ(git.status, 0) << git.out;
        ASSERT_EQ(created.status, 200u) << created.body;
        EXPECT_EQ(created.json()["is_git_repo"], true) << created.body;
        const std::string id = created.json()["id"];
        EXPECT_EQ(describe(testing::served_observation(server, id, true)),
                  describe(testing::git_observation(twin, true)));
        // A folder outside any repository also gets a 200 here, so is_repo is what tells the two
        // apart.
        auto status = server.get("/api/v1/workspaces/" + id + "/git/status");
        EXPECT_EQ(status.json()["is_repo"], true) << status.body;
    }
}

// The repository is sound when registered and its configuration changes under the running daemon,
// so the check made at registration cannot be what refuses here.
TEST(RepositoryExtensions, AnExtensionAddedAfterRegistrationIsNamedByTheRoutes) {
    TempDir place;
    const fs::path root = place.path() / "repo";
    sh(place.path(), "git init -q -b main repo && cd repo && echo u > u.txt");
    TestDaemon server;
    auto created = server.post("/api/v1/workspaces", json{{"root_path", root.string()}});
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string base = "/api/v1/workspaces/" + created.json()["id"].get<std::string>();
    ASSERT_EQ(server.get(base + "/git/status").status, 200u);
    // The format version has to go to 1 as well: under version 0 git ignores an extension it does
    // not know.
    sh(root, "git config core.repositoryformatversion 1 && git config extensions.futureThing yes");
    EXPECT_NE(run_shell(root, "git status").status, 0);
    // The three requests, two reads and one change to the index, are sent while the list is built,
    // before the first reply is checked.
    for (const auto& reply : {server.get(base + "/git/status"), server.get(base + "/review/overview"),
                              server.post(base + "/git/stage", json{{"paths", {"u.txt"}}})}) {
        EXPECT_EQ(reply.status, 400u) << reply.body;
        EXPECT_NE(reply.body.find("extensions.futurething"), std::string::npos) << reply.body;
    }
}

}  // namespace
}  // namespace lurvik
