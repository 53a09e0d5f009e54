#include "git_ops/commit.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "testing/engine_test_support.h"
#include "git_ops/git_repo.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

class CreateCommit : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "w";
        sh(dir_.path(), "mkdir w && cd w && git init -q -b main && git config user.name 'Rita Tester' && "
                        "git config user.email rita@example.org");
    }
    // Subject and author of HEAD, with its id, as git itself reports them.
    std::string head_line() { return sh(root_, "git log -1 --format=%H%n%s%n%an"); }

    TempDir dir_;
    fs::path root_;
};

TEST_F(CreateCommit, BlankMessagesFailFirstEvenOutsideARepository) {
    TempDir plain;
    for (const std::string m : {"", "   ", "\n\t \r", "\xE3\x80\x80\xC2\xA0"}) {
        auto r = create_commit(plain.path(), {m, false});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DaemonError::bad_request("commit message cannot be empty"));
    }
    auto r = create_commit(plain.path(), {"real message", false});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("not a git repository at '" + plain.path().string() + "': "));
}

TEST_F(CreateCommit, FirstCommitOnAnUnbornBranchThenAChildThenAnAmend) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto first = create_commit(root_, {"  first commit \n", false});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->sha.size(), 40u);
    EXPECT_EQ(head_line(), first->sha + "\nfirst commit\nRita Tester\n");
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), first->sha + "\n");  // no parent
    EXPECT_EQ(sh(root_, "git rev-parse --abbrev-ref HEAD"), "main\n");

    // An index equal to HEAD's tree still gives a new commit.
    auto second = create_commit(root_, {"second", false});
    ASSERT_TRUE(second);
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), second->sha + " " + first->sha + "\n");

    sh(root_, "printf 'b\\n' > b.txt && git add b.txt && git config user.name 'Other Name'");
    auto amended = create_commit(root_, {"second, amended", true});
    ASSERT_TRUE(amended);
    EXPECT_NE(amended->sha, second->sha);
    EXPECT_EQ(head_line(), amended->sha + "\nsecond, amended\nOther Name\n");  // author replaced too
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), amended->sha + " " + first->sha + "\n");
    EXPECT_EQ(sh(root_, "git show --name-only --format= HEAD"), "b.txt\n");
}

TEST_F(CreateCommit, AmendWithoutCommitsIsAGitError) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto r = create_commit(root_, {"amend", true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(r.error().message().starts_with("git error: ")) << r.error().message();
}

// Points libgit2's global and system configuration at an empty folder for one test.
class NoUserConfig {
public:
    explicit NoUserConfig(const fs::path& empty) {
        ensure_git_initialized();
        for (int level : kLevels) {
            git_buf buf = GIT_BUF_INIT;
            git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf);
            saved_.emplace_back(buf.ptr ? buf.ptr : "");
            git_buf_dispose(&buf);
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
        }
    }
    ~NoUserConfig() {
        for (std::size_t i = 0; i < std::size(kLevels); ++i)
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, kLevels[i], saved_[i].c_str());
    }

private:
    static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM};
    std::vector<std::string> saved_;
};

TEST_F(CreateCommit, MissingIdentityIsRefusedWithItsOwnMessage) {
    sh(root_, "git config --unset user.name && git config --unset user.email && printf 'a\\n' > a.txt && git add a.txt");
    TempDir empty;
    NoUserConfig guard(empty.path());
    auto r = create_commit(root_, {"message", false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    EXPECT_EQ(sh(root_, "git rev-parse -q --verify HEAD || echo none"), "none\n");
}

}  // namespace
}  // namespace lurvik
