/*
 * Runs create_commit on real repositories that git itself builds in temporary folders, then asks
 * git what came of it. Most tests follow one path: shell commands stage or merge something,
 * create_commit returns an id or an error, and the commit graph, tree, status or files on disk are
 * compared with what git reports. Refusals are checked from both sides, by the error returned and
 * often by the branch tip or files being unchanged. The fixture's repository carries its own user
 * name and email, so a test that needs no identity must remove them and also hide the user and
 * system configuration.
 */
#include "git_ops/commit.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git_ops/git_repo.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

// One process runner, built on the first call and shared by the tests that follow; it lives until
// the program ends, so the reference stays valid.
ProcessRunner& runner() {
    static SystemProcessRunner system;
    return system;
}

// Every test gets a new repository with an unborn main branch. The identity is set in the
// repository's own configuration, so results don't depend on who runs the tests.
class CreateCommit : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "w";
        sh(dir_.path(),
           "mkdir w && cd w && git init -q -b main && git config user.name 'Rita Tester' && "
           "git config user.email rita@example.org");
    }
    // Subject and author of HEAD, with its id, as git itself reports them.
    std::string head_line() { return sh(root_, "git log -1 --format=%H%n%s%n%an"); }

    TempDir dir_;
    // One level below dir_, which leaves room beside it for other repositories, such as the bare
    // clone.
    fs::path root_;
};

TEST_F(CreateCommit, BlankMessagesFailFirstEvenOutsideARepository) {
    TempDir plain;
    // The last message is U+3000 and U+00A0 in UTF-8, so a check for ASCII white space alone would
    // let it through.
    for (const std::string m : {"", "   ", "\n\t \r", "\xE3\x80\x80\xC2\xA0"}) {
        auto r = create_commit(plain.path(), {m, false}, runner());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DaemonError::bad_request("commit message cannot be empty"));
    }
    // The same folder with a real message gets as far as opening the repository, which shows that
    // the errors above came from the earlier message check.
    auto r = create_commit(plain.path(), {"real message", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("not a git repository at '" + plain.path().string() + "': "));
}

TEST_F(CreateCommit, FirstCommitOnAnUnbornBranchThenAChildThenAnAmend) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto first = create_commit(root_, {"  first commit \n", false}, runner());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->sha.size(), 40u);
    EXPECT_EQ(head_line(), first->sha + "\nfirst commit\nRita Tester\n");
    // rev-list --parents prints the commit followed by its parents, so an id alone on the line
    // means a root commit.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), first->sha + "\n");  // no parent
    EXPECT_EQ(sh(root_, "git rev-parse --abbrev-ref HEAD"), "main\n");

    // An index equal to HEAD's tree is refused, as git refuses it.
    auto unchanged = create_commit(root_, {"second", false}, runner());
    ASSERT_FALSE(unchanged);
    EXPECT_EQ(unchanged.error(), DaemonError::bad_request("nothing to commit"));
    EXPECT_EQ(sh(root_, "git rev-parse HEAD"), first->sha + "\n");
    sh(root_, "printf 'c\\n' > c.txt && git add c.txt");
    auto second = create_commit(root_, {"second", false}, runner());
    ASSERT_TRUE(second);
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), second->sha + " " + first->sha + "\n");

    // The name changes between the two commits to show whose name an amend records: the one
    // configured now, whereas git's own --amend keeps the earlier author.
    sh(root_, "printf 'b\\n' > b.txt && git add b.txt && git config user.name 'Other Name'");
    auto amended = create_commit(root_, {"second, amended", true}, runner());
    ASSERT_TRUE(amended);
    EXPECT_NE(amended->sha, second->sha);
    EXPECT_EQ(head_line(), amended->sha + "\nsecond, amended\nOther Name\n");  // author replaced too
    // The parent is the first commit, not the second: the amend takes the second's place instead
    // of growing on it.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), amended->sha + " " + first->sha + "\n");
    // The difference from the first commit holds c.txt from the replaced commit as well as the
    // newly staged b.txt.
    EXPECT_EQ(sh(root_, "git show --name-only --format= HEAD"), "b.txt\nc.txt\n");
}

TEST_F(CreateCommit, NothingToCommitIsRefusedButAnAmendOrAMergeIsNot) {
    // Unborn branch, empty index: nothing to commit either.
    auto empty = create_commit(root_, {"empty", false}, runner());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), DaemonError::bad_request("nothing to commit"));
    // On an unborn branch rev-parse fails without output, and the echo turns that into text to
    // compare.
    EXPECT_EQ(sh(root_, "git rev-parse -q --verify HEAD || echo none"), "none\n");

    sh(root_, "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one");
    // Nothing is staged since the last commit, so the tree stays the same and only the message
    // changes.
    auto reworded = create_commit(root_, {"one, reworded", true}, runner());
    ASSERT_TRUE(reworded) << reworded.error().message();
    EXPECT_EQ(sh(root_, "git log -1 --format=%s"), "one, reworded\n");

    // A merge whose result equals HEAD's tree is still a merge to commit.
    sh(root_,
       "git checkout -qb side && printf 's\\n' > s.txt && git add s.txt && git commit -qm side && "
       "git checkout -q main && git merge -q --no-commit --no-ff -s ours side");
    // The "ours" strategy keeps main's tree, so a comparison of trees alone would find nothing to
    // commit; the pending merge is what makes this commit valid.
    auto merged = create_commit(root_, {"take ours", false}, runner());
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"),
              merged->sha + " " + reworded->sha + " " + sh(root_, "git rev-parse side"));
}

TEST_F(CreateCommit, AResolvedConflictIsCommittedAsAMergeAndTheMergeEnds) {
    // Both branches change the same line, so the merge stops with a conflict and a failing status;
    // "|| true" lets the chain go on to write and stage the resolution.
    sh(root_,
       "printf 'base\\n' > f.txt && git add f.txt && git commit -qm base && "
       "git checkout -qb side && printf 'side\\n' > f.txt && git commit -qam side && "
       "git checkout -q main && printf 'main\\n' > f.txt && git commit -qam main && "
       "(git merge -q side >/dev/null 2>&1 || true) && printf 'both\\n' > f.txt && git add f.txt");
    ASSERT_EQ(sh(root_, "git rev-parse -q --verify MERGE_HEAD >/dev/null && echo merging"), "merging\n");
    const std::string main_tip = sh(root_, "git rev-parse main");
    const std::string side_tip = sh(root_, "git rev-parse side");

    // An amend would replace main's tip while a second parent is waiting, so it is refused and the
    // merge stays open for the next call.
    auto amend = create_commit(root_, {"amend during merge", true}, runner());
    ASSERT_FALSE(amend);
    EXPECT_EQ(amend.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(sh(root_, "git rev-parse main"), main_tip);

    auto merged = create_commit(root_, {"merge side", false}, runner());
    ASSERT_TRUE(merged) << merged.error().message();
    // Command output ends in a newline: substr keeps the 40 hex digits of the first parent, and
    // the newline of side_tip ends the expected line. The branch merged into comes first.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), merged->sha + " " + main_tip.substr(0, 40) + " " + side_tip);
    EXPECT_EQ(sh(root_, "git show HEAD:f.txt"), "both\n");
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"})
        EXPECT_FALSE(fs::exists(root_ / ".git" / name)) << name;
    // grep -c prints 0 but exits with 1 when nothing matches, hence "|| true".
    EXPECT_EQ(sh(root_, "git status | grep -c 'still merging' || true"), "0\n");
    EXPECT_EQ(sh(root_, "git status --porcelain"), "");
}

// Files marked with `git add -N` hold no content yet: the commit leaves them out, as `git commit`
// does, and they stay marked. Each case is committed by git in a copy of the repository too.
TEST_F(CreateCommit, IntentToAddFilesStayOutOfTheCommitAsGitLeavesThem) {
    struct Case {
        const char* name;
        const char* before;  // run in the repository before the commit
        bool amend;
        bool committed;  // false: nothing to commit, for git and for us
    };
    const Case cases[] = {
        {"beside a staged edit",
         "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && printf 'hello\\n' > new.txt && "
         "git add -N new.txt && printf 'more\\n' >> a.txt && git add a.txt",
         false, true},
        {"alone", "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && echo n > n && git add -N n", false,
         false},
        {"alone on an unborn branch", "echo n > n && git add -N n", false, false},
        {"in an amend",
         "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && mkdir sub && echo n > sub/n && "
         "git add -N sub/n && echo b > b && git add b",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path theirs = dir.path() / "theirs";
        // The copy is made after the case's setup, so both repositories start with the same
        // commits, index and intent-to-add marks.
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && git config user.name R && git config user.email r@e && " +
               std::string(c.before) + " && cd .. && cp -a ours theirs");
        auto r = create_commit(ours, {"commit", c.amend}, runner());
        const auto git =
            testing::run_shell(theirs, c.amend ? "git commit -q --amend -m commit" : "git commit -q -m commit");
        ASSERT_EQ(r.has_value(), c.committed) << (r ? r->sha : r.error().message());
        ASSERT_EQ(git.status == 0, c.committed) << git.out;
        // Trees are compared rather than commit ids, because an id also depends on the time of the
        // commit.
        if (c.committed) EXPECT_EQ(sh(ours, "git rev-parse HEAD^{tree}"), sh(theirs, "git rev-parse HEAD^{tree}"));
        else EXPECT_EQ(r.error(), DaemonError::bad_request("nothing to commit"));
        const std::string status = "git status --porcelain=v1 -z -uall";
        EXPECT_EQ(sh(ours, status), sh(theirs, status));
    }
}

TEST_F(CreateCommit, ABareRepositoryIsRefusedAndLeftAsItWas) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one");
    const fs::path bare = dir_.path() / "bare.git";
    // The clone doesn't take over the source's configuration, so it gets an identity of its own;
    // the refusal then can't be due to a missing one.
    sh(dir_.path(),
       "git clone -q --bare w bare.git && git -C bare.git config user.name B && "
       "git -C bare.git config user.email b@example.org");
    const std::string tip = sh(bare, "git rev-parse HEAD");
    auto r = create_commit(bare, {"in a bare repository", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_NE(r.error().message().find("bare repository"), std::string::npos) << r.error().message();
    EXPECT_EQ(sh(bare, "git rev-parse HEAD"), tip);
    // A bare clone starts without an index, so either file here would be left over from the
    // refused commit.
    EXPECT_FALSE(fs::exists(bare / "index"));
    EXPECT_FALSE(fs::exists(bare / "index.lock"));
}

TEST_F(CreateCommit, AmendWithoutCommitsIsAGitError) {
    // With a file staged, the failure comes from there being no commit to amend, not from an empty
    // index.
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto r = create_commit(root_, {"amend", true}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(r.error().message().starts_with("git error: ")) << r.error().message();
}

// Points libgit2's global and system configuration at an empty folder for one test.
class NoUserConfig {
public:
    explicit NoUserConfig(const fs::path& empty) {
        // The search paths are process-wide state of libgit2, which has to be initialised before
        // they can be read or set.
        ensure_git_initialized();
        for (int level : kLevels) {
            git_buf buf = GIT_BUF_INIT;
            git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf);
            // A null pointer can't be turned into a std::string, so it is saved as an empty one;
            // an entry is added in either case, to keep saved_ in step with kLevels.
            saved_.emplace_back(buf.ptr ? buf.ptr : "");
            git_buf_dispose(&buf);
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
        }
    }
    // Puts the paths back by position, saved_[i] for kLevels[i], so later tests in the same
    // process see the configuration they would have seen.
    ~NoUserConfig() {
        for (std::size_t i = 0; i < std::size(kLevels); ++i)
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, kLevels[i], saved_[i].c_str());
    }

private:
    static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM};
    std::vector<std::string> saved_;
};

TEST_F(CreateCommit, MissingIdentityIsRefusedWithItsOwnMessage) {
    // The repository's own configuration isn't covered by the search paths, so the identity from
    // SetUp is removed here.
    sh(root_,
       "git config --unset user.name && git config --unset user.email && printf 'a\\n' > a.txt && git add a.txt");
    TempDir empty;
    // Must stay alive during create_commit. Declared after the empty folder, it is destroyed
    // first, so the paths are restored before that folder goes.
    NoUserConfig guard(empty.path());
    auto r = create_commit(root_, {"message", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    EXPECT_EQ(sh(root_, "git rev-parse -q --verify HEAD || echo none"), "none\n");
}

}  // namespace
}  // namespace lurvik
