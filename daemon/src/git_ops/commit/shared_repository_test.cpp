// A repository shared by a group (core.sharedRepository): what the daemon's stage and commit
// write gets the modes git's own add and commit give it, on a twin.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "git_ops/commit/commit.h"
#include "git_ops/index/staging.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

// Each entry of the index, refs, logs and objects with its mode; the new commit (its id differs
// between the twins) named alike, and the object folders by their modes alone: which folders there
// are depends on the commit's id, which may or may not share its folder with another object.
std::string modes(const fs::path& repo) {
    return sh(repo,
              "c=$(git rev-parse HEAD); "
              "find .git/index .git/HEAD .git/refs .git/logs .git/objects -path .git/objects/info -prune -o "
              "-path .git/objects/pack -prune -o -printf '%m %p\\n' | "
              "sed \"s|objects/$(echo $c | cut -c1-2)/$(echo $c | cut -c3-)|COMMIT|; "
              "s|^\\([0-7]*\\) .git/objects/[0-9a-f][0-9a-f]\\$|\\1 an object folder|\" | LC_ALL=C sort -u");
}

TEST(SharedRepository, WhatStageAndCommitWriteGetsTheModesGitGivesIt) {
    SystemProcessRunner processes;
    const mode_t before = ::umask(022);
    for (const char* value : {"group", "all", "0660", "0640", "true", "umask"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        sh(dir.path(),
           "umask 022 && mkdir a && cd a && git init -q -b main && git config user.name R && "
           "git config user.email r@example.org && seq 1 5 > f.txt && git add f.txt && git commit -qm base && "
           "git config core.sharedRepository " +
               std::string(value) +
               " && git checkout -q -b feature/one && mkdir x && echo new > x/new.txt && echo 6 >> f.txt && "
               "cd .. && cp -a a b");
        ASSERT_TRUE(stage_files(dir.path() / "a", {"f.txt", "x/new.txt"}, processes));
        auto made = create_commit(dir.path() / "a", {"change", false}, processes);
        ASSERT_TRUE(made) << made.error().message();
        sh(dir.path() / "b", "umask 022 && git add f.txt x/new.txt && git commit -qm change");
        EXPECT_EQ(modes(dir.path() / "a"), modes(dir.path() / "b"));
    }
    ::umask(before);
}

// What the daemon refuses, stages with nothing to change, or discards of untracked files alone leaves
// the index file as git leaves it: not written, its mode (not yet the group's) as it was; a hunk
// discarded or a path unstaged gives it the group's mode as git's checkout and reset, which write it
// all the same, do.
TEST(SharedRepository, AnIndexNothingIsWrittenToKeepsItsMode) {
    SystemProcessRunner processes;
    testing::DiscardingTrash trash;
    const mode_t before = ::umask(022);
    TempDir dir;
    const fs::path repo = dir.path();
    sh(repo,
       "git init -q -b main && git config user.name R && git config user.email r@example.org && "
       "seq 1 5 > f.txt && seq 1 3 > g.txt && git add f.txt g.txt && git commit -qm base && "
       "git config core.sharedRepository group && seq 1 6 > f.txt");
    const auto index_mode = [&] { return sh(repo, "stat -c %a .git/index"); };
    ASSERT_EQ(index_mode(), "644\n");
    const proto::git::HunkActionReq stale{"f.txt", "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,3 @@\n nope\n+x\n nada\n",
                                          proto::git::HunkActionKind::Stage};
    struct Case {
        const char* what;
        std::function<bool()> act;  // whether it went as git's command goes
    };
    const std::vector<Case> cases = {
        {"stage of a path git does not know", [&] { return !stage_files(repo, {"none.txt"}, processes); }},
        {"unstage of a path git does not know", [&] { return !unstage_files(repo, {"none.txt"}); }},
        {"discard of a path git does not know", [&] { return !discard_files(repo, {"none.txt"}, trash); }},
        {"commit with nothing staged",
         [&] {
             return !create_commit(repo, {"nothing", false}, processes);
         }},
        {"hunk that does not apply", [&] { return !apply_hunk_action(repo, stale, processes, trash); }},
        {"stage of a file with nothing to stage", [&] { return stage_files(repo, {"g.txt"}, processes).has_value(); }},
        // git's clean moves an untracked file away without writing the index.
        {"discard of an untracked file",
         [&] {
             sh(repo, "echo u > u.txt");
             return discard_files(repo, {"u.txt"}, trash).has_value() && !fs::exists(repo / "u.txt");
         }},
        {"hunk discard of an untracked file",
         [&] {
             sh(repo, "echo u > u.txt");
             const proto::git::HunkActionReq whole{"u.txt", "--- /dev/null\n+++ b/u.txt\n@@ -0,0 +1 @@\n+u\n",
                                                   proto::git::HunkActionKind::Discard};
             return apply_hunk_action(repo, whole, processes, trash).has_value() && !fs::exists(repo / "u.txt");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sh(repo, "chmod 644 .git/index");
        EXPECT_TRUE(c.act());
        EXPECT_EQ(index_mode(), "644\n");
    }
    // What is written gets the group's mode; git's reset and checkout (its patch mode too) write the
    // index whatever changed in it.
    ASSERT_TRUE(stage_files(repo, {"f.txt"}, processes));
    EXPECT_EQ(index_mode(), "664\n");
    sh(repo, "chmod 644 .git/index");
    ASSERT_TRUE(unstage_files(repo, {"g.txt"}));
    EXPECT_EQ(index_mode(), "664\n");
    sh(repo, "chmod 644 .git/index && seq 1 7 > f.txt");
    const proto::git::HunkActionReq added{"f.txt", "--- a/f.txt\n+++ b/f.txt\n@@ -4,3 +4,4 @@\n 4\n 5\n 6\n+7\n",
                                          proto::git::HunkActionKind::Discard};
    auto discarded = apply_hunk_action(repo, added, processes, trash);
    ASSERT_TRUE(discarded) << discarded.error().message();
    EXPECT_EQ(sh(repo, "cat f.txt"), "1\n2\n3\n4\n5\n6\n");
    EXPECT_EQ(index_mode(), "664\n");
    ::umask(before);
}

}  // namespace
}  // namespace lurvik
