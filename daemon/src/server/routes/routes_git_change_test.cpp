// The git change routes through the HTTP service: replies, the events on the bus in order (and
// on an event socket), refusals, and hunk actions held against `git apply` on a twin repository.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace ev = proto::events::server_event;
using nlohmann::json;
using testing::body_of;
using testing::hunk_patches;
using testing::sh;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Builds an expected event in the JSON form take_events returns, so whole lists can be compared
// with one EXPECT_EQ. Without a workspace the id becomes null instead of being left out.
json event(std::optional<std::string> workspace, proto::events::ServerEvent e) {
    return {{"workspace_id", workspace ? json(*workspace) : json(nullptr)}, {"event", proto::to_value(e)}};
}

std::string numbered_lines(int from, int to, const std::string& tag = "") {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + tag + "\n";
    return out;
}

// Starts each test from one commit holding a forty-line a.txt, long enough for several separate
// hunks, and a one-line b.txt.
class GitChangeRoutes : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / "a.txt", numbered_lines(1, 40));
        write_file(repo() / "b.txt", "b\n");
        sh(repo(), "git add -A && git commit -qm base");
        // Drops whatever the setup put on the bus, so a test's first take_events holds its own
        // events alone.
        take_events();
    }
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // hash. The name goes into the shell unquoted and must hold no spaces or special characters.
    std::string disk_hash(const std::string& name) {
        auto out = sh(repo(), "sha256sum " + name);
        return out.substr(0, 64);
    }
};

// Stages the second of two hunks, so the test can tell a staged hunk from a staged file.
TEST_F(GitChangeRoutes, StagingAHunkAnswersContentAndHashAndEmitsThreeEventsInOrder) {
    std::string changed = numbered_lines(1, 40);
    changed.replace(changed.find("line 3\n"), 7, "line three\n");
    changed.replace(changed.find("line 30\n"), 8, "line thirty\nline thirty-one and a half\n");
    write_file(repo() / "a.txt", changed);
    auto hunks = hunk_patches(sh(repo(), "git diff -- a.txt"));
    ASSERT_EQ(hunks.size(), 2u);

    auto r = post("/workspaces/" + id() + "/git/hunk-action",
                  json{{"path", "a.txt"}, {"hunk_patch", hunks[1]}, {"action", "Stage"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // Staging writes the index and leaves the file as it was, so the previous content is the
    // edited text and the hash is that of the file still on disk.
    EXPECT_EQ(body_of(r), (json{{"previous_content", changed}, {"new_disk_hash", disk_hash("a.txt")}}));
    EXPECT_EQ(take_events(), (std::vector<json>{
                                 event(id(), ev::FileExternalModified{"a.txt", disk_hash("a.txt")}),
                                 event(id(), ev::GitStateChanged{}),
                                 event(id(), ev::ReviewStateChanged{"a.txt"}),
                             }));
    EXPECT_EQ(sh(repo(), "git diff --cached --numstat"), "2\t1\ta.txt\n");
}

// On a socket, for the event WebSocket.
class GitChangeRoutesServed : public GitChangeRoutes {
protected:
    // Set in the constructor because gtest runs SetUp after it, and the base fixture must already
    // know by then.
    GitChangeRoutesServed() { served = true; }
};

TEST_F(GitChangeRoutesServed, EventsReachAnEventSocketInOrder) {
    testing::WsClient ws(port(), "/api/v1/ws?token=" + token());
    // The greeting is taken off the socket first, so the loop below starts at the hunk's own
    // events.
    EXPECT_EQ(json::parse(ws.read())["event"]["type"], "Hello");
    // With every line changed the diff is one single hunk, so discarding hunk 0 must bring back
    // the whole committed file.
    write_file(repo() / "a.txt", numbered_lines(1, 40, "!"));
    auto patch = hunk_patches(sh(repo(), "git diff -- a.txt")).at(0);
    auto r = post("/workspaces/" + id() + "/git/hunk-action",
                  json{{"path", "a.txt"}, {"hunk_patch", patch}, {"action", "Discard"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(slurp(repo() / "a.txt"), numbered_lines(1, 40));
    const std::vector<std::string> expected{"FileExternalModified", "GitStateChanged", "ReviewStateChanged"};
    for (const auto& type : expected) {
        auto frame = json::parse(ws.read());
        EXPECT_EQ(frame["event"]["type"], type);
        EXPECT_EQ(frame["workspace_id"], id());
    }
}

// Hunk actions in a fixed order through the route; a twin repository gets the same hunk
// text from `git apply`, and both must then agree on index, working tree and bytes.
TEST_F(GitChangeRoutes, HunkActionsInSequenceAgreeWithGitApply) {
    std::string changed = "new first line\n" + numbered_lines(1, 40);
    changed.replace(changed.find("line 12\n"), 8, "");
    changed.replace(changed.find("line 25\n"), 8, "line 25a\nline 25b\n");
    changed.pop_back();  // no final newline
    changed += " end";
    write_file(repo() / "a.txt", changed);
    TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "twin";
    // Copied after the edit and together with .git, so both repositories start from the same
    // commit, index and working file.
    sh(repo(), "cp -a . '" + twin.string() + "'");

    // The hunk number counts within the diff as it stands when the step runs. Each step changes
    // that diff, so the same number can mean another hunk later.
    struct Step {
        const char* action;
        const char* diff;  // where the hunk is taken from
        std::size_t hunk;
        const char* git;  // what git does with the same text
    };
    const std::vector<Step> steps{
        {"Stage", "git diff", 2, "git apply --cached"},
        {"Stage", "git diff", 0, "git apply --cached"},
        {"Unstage", "git diff --cached", 1, "git apply --cached -R"},
        {"Discard", "git diff", 1, "git apply -R"},
        {"Stage", "git diff", 0, "git apply --cached"},
        {"Discard", "git diff", 0, "git apply -R"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " hunk " + std::to_string(step.hunk) + " of " + step.diff);
        auto hunks = hunk_patches(sh(repo(), std::string(step.diff) + " -- a.txt"));
        // Stops the test before an index past the end, which a wrong result in an earlier step
        // could cause.
        ASSERT_LT(step.hunk, hunks.size());
        auto r = post("/workspaces/" + id() + "/git/hunk-action",
                      json{{"path", "a.txt"}, {"hunk_patch", hunks[step.hunk]}, {"action", step.action}});
        ASSERT_EQ(r.status, 200u) << r.body;
        // The twin gets the very text the route got, not a diff of its own. The patch file is
        // untracked and removed after use, so it does not show in the diffs compared below.
        write_file(twin / "hunk.patch", hunks[step.hunk]);
        sh(twin, std::string(step.git) + " hunk.patch && rm hunk.patch");
        // The cached diff compares the two indexes and the plain diff the working files against
        // them. The byte comparison then holds the files themselves equal, final newline included.
        EXPECT_EQ(sh(repo(), "git diff --cached"), sh(twin, "git diff --cached"));
        EXPECT_EQ(sh(repo(), "git diff"), sh(twin, "git diff"));
        EXPECT_EQ(slurp(repo() / "a.txt"), slurp(twin / "a.txt"));
    }
}

TEST_F(GitChangeRoutes, HunkDiscardOfAnUntrackedFileTrashesItWithoutAHash) {
    write_file(repo() / "fresh.txt", "one\ntwo\n");
    // git diff --no-index exits with 1 when the files differ, as they do here; "|| true" turns
    // that into success for the shell.
    auto patch = sh(repo(), "git diff --no-index /dev/null fresh.txt || true");
    auto r = post("/workspaces/" + id() + "/git/hunk-action",
                  json{{"path", "fresh.txt"}, {"hunk_patch", patch}, {"action", "Discard"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // The file is gone after the discard, so there is nothing to hash and the reply carries null.
    // Its old text still comes back as previous_content.
    EXPECT_EQ(body_of(r), (json{{"previous_content", "one\ntwo\n"}, {"new_disk_hash", nullptr}}));
    EXPECT_FALSE(fs::exists(repo() / "fresh.txt"));
    EXPECT_EQ(slurp(trash() / "files" / "fresh.txt"), "one\ntwo\n");
    // Without a new hash there is no FileExternalModified, so two events come here where a tracked
    // file gives three.
    EXPECT_EQ(take_events(), (std::vector<json>{event(id(), ev::GitStateChanged{}),
                                                event(id(), ev::ReviewStateChanged{"fresh.txt"})}));
}

// Runs on one repository from start to end: new.txt stays staged after a.txt is unstaged, and the
// edit to a.txt stays on disk until the discard undoes it.
TEST_F(GitChangeRoutes, WholeFileStageUnstageAndDiscard) {
    write_file(repo() / "a.txt", "changed\n");
    write_file(repo() / "new.txt", "new\n");
    // Whole-file index changes name no path in ReviewStateChanged, unlike a hunk action, which
    // names its file.
    const std::vector<json> index_events{event(id(), ev::GitStateChanged{}),
                                         event(id(), ev::ReviewStateChanged{std::nullopt})};

    auto r = post("/workspaces/" + id() + "/git/stage", json{{"paths", {"a.txt", "new.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(take_events(), index_events);
    EXPECT_EQ(sh(repo(), "git diff --cached --name-status"), "M\ta.txt\nA\tnew.txt\n");

    r = post("/workspaces/" + id() + "/git/unstage", json{{"paths", {"a.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(take_events(), index_events);
    EXPECT_EQ(sh(repo(), "git diff --cached --name-status"), "A\tnew.txt\n");

    write_file(repo() / "loose.txt", "loose\n");
    // Mixes a tracked file, which goes back to its committed text, with an untracked one, which
    // moves to the trash. The "./" spelling checks that the event repeats the path just as the
    // request wrote it.
    r = post("/workspaces/" + id() + "/git/discard", json{{"paths", {"a.txt", "./loose.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(take_events(), (std::vector<json>{event(id(), ev::FsChanged{{"a.txt", "./loose.txt"}}),
                                                event(id(), ev::GitStateChanged{}),
                                                event(id(), ev::ReviewStateChanged{std::nullopt})}));
    EXPECT_EQ(slurp(repo() / "a.txt"), numbered_lines(1, 40));
    EXPECT_FALSE(fs::exists(repo() / "loose.txt"));
    EXPECT_EQ(slurp(trash() / "files" / "loose.txt"), "loose\n");
    // The trash record holds the full original path, with the "./" of the request gone.
    EXPECT_NE(slurp(trash() / "info" / "loose.txt.trashinfo").find("Path=" + (repo() / "loose.txt").string()),
              std::string::npos);
}

// An empty list is a success for stage and discard, which still announce, and an error for
// unstage, which announces nothing.
TEST_F(GitChangeRoutes, EmptyPathLists) {
    const std::vector<json> index_events{event(id(), ev::GitStateChanged{}),
                                         event(id(), ev::ReviewStateChanged{std::nullopt})};
    auto r = post("/workspaces/" + id() + "/git/stage", json{{"paths", json::array()}});
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(take_events(), index_events);

    r = post("/workspaces/" + id() + "/git/discard", json{{"paths", json::array()}});
    EXPECT_EQ(r.status, 200u) << r.body;
    // Looks at the first event alone, the one that carries the paths. Taking the list also empties
    // it, which the last check of this test relies on.
    EXPECT_EQ(take_events().front(), event(id(), ev::FsChanged{{}}));

    // git refuses a reset with no paths when HEAD is a commit.
    r = post("/workspaces/" + id() + "/git/unstage", json{{"paths", json::array()}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_TRUE(body_of(r)["error"].get<std::string>().starts_with("git error: ")) << r.body;
    EXPECT_TRUE(take_events().empty());
}

TEST_F(GitChangeRoutes, CommitAndAmendMatchGitLog) {
    write_file(repo() / "a.txt", "changed\n");
    sh(repo(), "git add a.txt");
    auto r = post("/workspaces/" + id() + "/git/commit", json{{"message", "  Change a\n\n"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto sha = body_of(r)["sha"].get<std::string>();
    // Cleaned as `git commit -m` cleans it: the subject keeps its leading white space.
    EXPECT_EQ(sh(repo(), "git log -1 --format=%H%n%s%n%an"), sha + "\n  Change a\nTess\n");
    // The base commit and this one. The amend below must leave the count at 2, since it replaces
    // the tip where a plain commit would make it 3.
    EXPECT_EQ(sh(repo(), "git rev-list --count HEAD"), "2\n");
    EXPECT_EQ(take_events(), (std::vector<json>{event(id(), ev::GitStateChanged{}),
                                                event(id(), ev::ReviewStateChanged{std::nullopt})}));

    r = post("/workspaces/" + id() + "/git/commit", json{{"message", "Change a, reworded"}, {"amend", true}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git log -1 --format=%H%n%s"),
              body_of(r)["sha"].get<std::string>() + "\nChange a, reworded\n");
    EXPECT_EQ(sh(repo(), "git rev-list --count HEAD"), "2\n");
}

// The page shows a refused commit's error: the hook's own output is in it, nothing is announced.
TEST_F(GitChangeRoutes, ARefusingHookRefusesTheCommitWithItsOutput) {
    write_file(repo() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho 'tests failed: 3 of 40' >&2\nexit 1\n");
    // Git passes over a hook that is not executable, so without these permissions the script would
    // not count as one.
    std::filesystem::permissions(repo() / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all);
    write_file(repo() / "a.txt", "changed\n");
    sh(repo(), "git add a.txt");
    const std::string before = sh(repo(), "git rev-parse HEAD");
    // Clears the queue so that the empty check at the end speaks for the refused commit alone.
    take_events();
    auto r = post("/workspaces/" + id() + "/git/commit", json{{"message", "Change a"}});
    EXPECT_EQ(r.status, 409u);
    // The error joins the hook's name and exit code with what it wrote to stderr, less the final
    // newline.
    EXPECT_EQ(body_of(r)["error"],
              "the pre-commit hook exited with 1; the commit was not made:\ntests failed: 3 of 40");
    EXPECT_EQ(sh(repo(), "git rev-parse HEAD"), before);
    EXPECT_TRUE(take_events().empty());
}

// git names no path ("cannot create a tree from a not fully merged index" is libgit2's); the
// answer names them and says what to do.
TEST_F(GitChangeRoutes, ACommitWithUnmergedPathsNamesThem) {
    // Both branches change f.txt and g.txt, so the merge conflicts in both and exits with an
    // error, which "|| true" absorbs. Only g.txt is then resolved and added, which leaves exactly
    // one unmerged path to be named.
    sh(repo(),
       "printf 'base\\n' > f.txt && printf 'base\\n' > g.txt && git add . && git commit -qm two && "
       "git checkout -qb side && printf 'side\\n' > f.txt && printf 'side\\n' > g.txt && git commit -qam side && "
       "git checkout -q - && printf 'main\\n' > f.txt && printf 'main\\n' > g.txt && git commit -qam main && "
       "(git merge -q side >/dev/null 2>&1 || true) && printf 'both\\n' > g.txt && git add g.txt");
    // Git runs pre-commit at the top of the working tree, so a hook that ran would leave the file
    // "ran" there.
    write_file(repo() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\ntouch ran\n");
    std::filesystem::permissions(repo() / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all);
    auto r = post("/workspaces/" + id() + "/git/commit", json{{"message", "merge"}});
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(body_of(r)["error"],
              "cannot commit: 1 unmerged path (f.txt); resolve the conflicts and stage the result first");
    EXPECT_FALSE(std::filesystem::exists(repo() / "ran"));  // refused before any hook, as git refuses
}

TEST_F(GitChangeRoutes, CommitOnAnUnbornBranchHasNoParent) {
    TempDir other;
    // The identity is set in this repository itself, as it is not the fixture's. A file is staged
    // but nothing committed, so HEAD names a branch that does not exist yet.
    sh(other.path(),
       "git init -q -b main . && git config user.name Tess && git config user.email tess@example.org && "
       "echo x > x && git add x");
    auto ws = store().upsert_workspace(other.path());
    ASSERT_TRUE(ws);
    auto r = post("/workspaces/" + ws->id + "/git/commit", json{{"message", "first"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // %P lists the parents, so nothing after the colon means the commit is a root.
    EXPECT_EQ(sh(other.path(), "git log --format=%H:%P"), body_of(r)["sha"].get<std::string>() + ":\n");
}

TEST_F(GitChangeRoutes, AFolderOutsideAnyRepository) {
    TempDir plain;
    auto ws = store().upsert_workspace(plain.path());
    ASSERT_TRUE(ws);
    // The message is checked before the repository is looked for.
    auto r = post("/workspaces/" + ws->id + "/git/commit", json{{"message", "  "}});
    EXPECT_EQ(body_of(r)["error"], "commit message cannot be empty");
    // The hunk action sends an empty patch and still gets the repository error, so the repository
    // is looked for before the patch is judged.
    for (const std::string route : {"commit", "stage", "hunk-action"}) {
        json body = route == "commit"  ? json{{"message", "m"}}
                    : route == "stage" ? json{{"paths", {"a"}}}
                                       : json{{"path", "a"}, {"hunk_patch", ""}, {"action", "Stage"}};
        r = post("/workspaces/" + ws->id + "/git/" + route, body);
        EXPECT_EQ(r.status, 400u) << route;
        EXPECT_TRUE(body_of(r)["error"].get<std::string>().starts_with("not a git repository at '")) << r.body;
    }
    EXPECT_TRUE(take_events().empty());
}

// Refusals answer the error, change nothing and emit nothing.
TEST_F(GitChangeRoutes, RefusalsEmitNothing) {
    write_file(repo() / "a.txt", "changed\n");
    sh(repo(), "git add a.txt");
    // The raw bytes of the index are kept as the reference, so even a partly applied request would
    // show.
    const std::string index_before = slurp(repo() / ".git" / "index");
    write_file(repo() / "c.txt", "c\n");
    struct Case {
        std::string route;
        json body;
        unsigned status;
        std::string code;
        std::string message;  // the start of the message
    };
    // In the stage case c.txt is a good path listed first, so one bad path must refuse the whole
    // list. The last two patches are well formed: one changes a.txt while the request names b.txt,
    // the other removes a line "nope" that b.txt does not hold.
    const std::vector<Case> cases{
        {"commit", json{{"message", "   \n"}}, 400, "bad_request", "commit message cannot be empty"},
        {"stage", json{{"paths", {"c.txt", "x/../../b.txt"}}}, 403, "forbidden",
         "invalid path traversal component in '"},
        {"hunk-action", json{{"path", "b.txt"}, {"hunk_patch", "not a patch"}, {"action", "Stage"}}, 400, "bad_request",
         "invalid hunk patch: "},
        {"hunk-action",
         json{{"path", "b.txt"},
              {"hunk_patch", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-changed\n+again\n"},
              {"action", "Stage"}},
         400, "bad_request", "hunk patch must change only b.txt"},
        {"hunk-action",
         json{{"path", "b.txt"},
              {"hunk_patch", "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-nope\n+again\n"},
              {"action", "Stage"}},
         400, "bad_request", "git error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body.dump());
        auto r = post("/workspaces/" + id() + "/git/" + c.route, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(body_of(r)["code"], c.code);
        EXPECT_TRUE(body_of(r)["error"].get<std::string>().starts_with(c.message)) << r.body;
        EXPECT_TRUE(take_events().empty());
        // Compared after each case, so a change is pinned to the request that made it.
        EXPECT_EQ(slurp(repo() / ".git" / "index"), index_before);
    }
    EXPECT_EQ(slurp(repo() / "b.txt"), "b\n");
}

TEST_F(GitChangeRoutes, UnknownWorkspaceAndMalformedBodies) {
    // The bodies are all well formed for their route, so the unknown id is the one thing left to
    // refuse.
    const std::vector<std::pair<std::string, json>> routes{
        {"stage", json{{"paths", {"a.txt"}}}},
        {"unstage", json{{"paths", {"a.txt"}}}},
        {"discard", json{{"paths", {"a.txt"}}}},
        {"hunk-action", json{{"path", "a.txt"}, {"hunk_patch", ""}, {"action", "Stage"}}},
        {"commit", json{{"message", "m"}}},
    };
    for (const auto& [route, body] : routes) {
        SCOPED_TRACE(route);
        auto r = post("/workspaces/nope/git/" + route, body);
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(body_of(r), (json{{"error", "workspace not found: nope"}, {"code", "not_found"}}));
        // The body is read before the workspace is looked up.
        r = post("/workspaces/nope/git/" + route, std::string("{"));
        EXPECT_EQ(r.status, 400u) << r.body;
    }
    // Action names are case-sensitive. The JSON parses but holds a wrong value, which answers 422,
    // while the broken JSON above answers 400.
    auto r = post("/workspaces/" + id() + "/git/hunk-action",
                  json{{"path", "a.txt"}, {"hunk_patch", ""}, {"action", "stage"}});
    EXPECT_EQ(r.status, 422u);
    EXPECT_NE(r.body.find("unknown variant `stage`, expected"), std::string::npos) << r.body;
    EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace lurvik
