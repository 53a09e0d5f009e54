// A repository shared by a group (core.sharedRepository): what the daemon's stage and commit
// write gets the modes git's own add and commit give it, on a twin.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git_ops/commit/commit.h"
#include "git_ops/index/staging.h"
#include "testing/engine_test_support.h"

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

}  // namespace
}  // namespace lurvik
