// The folders a write in a group-shared repository notes before it, to give git's modes to those
// it made.

#include "git_ops/repository/shared_perms.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(SharedPerms, FoldersOnTheWayEndAtTheGitFolder) {
    const Paths below_store{"/w/store/refs/heads/topic", "/w/store/refs/heads", "/w/store/refs", "/w/store"};
    // A git folder of any name (a separate one, a submodule's), as libgit2 names it and without the slash.
    for (const char* git_dir : {"/w/store/", "/w/store"})
        EXPECT_EQ(folders_on_the_way("/w/store/refs/heads/topic/x", git_dir), below_store) << git_dir;
    EXPECT_EQ(folders_on_the_way("/w/.git/modules/s/index", "/w/.git/modules/s/"), Paths{"/w/.git/modules/s"});
    EXPECT_EQ(folders_on_the_way("/w/.git/worktrees/t/logs/HEAD", "/w/.git/"),
              (Paths{"/w/.git/worktrees/t/logs", "/w/.git/worktrees/t", "/w/.git/worktrees", "/w/.git"}));
}

}  // namespace
}  // namespace lurvik
