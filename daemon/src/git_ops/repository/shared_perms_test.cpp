// The folders a write in a group-shared repository notes before it, to give git's modes to those
// it made.

#include "git_ops/repository/shared_perms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/engine_test_support.h"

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

// A file that cannot be looked at (its name is longer than any the file system takes) is left as
// it is, never an exception out of the write.
TEST(SharedPerms, AFileThatCannotBeLookedAtIsPassedOver) {
    testing::TempDir dir;
    testing::sh(dir.path(), "git init -q --shared=group .");
    git_libgit2_init();
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, dir.path().c_str()), 0);
    const std::unique_ptr<git_repository, void (*)(git_repository*)> repo(raw, git_repository_free);
    const auto shared = SharedPerms::before_writes(
        repo.get(), {std::filesystem::path(git_repository_path(repo.get())) / "refs/heads" / std::string(300, 'n')});
    EXPECT_NO_THROW(shared.after_writes());
    git_libgit2_shutdown();
}

}  // namespace
}  // namespace lurvik
