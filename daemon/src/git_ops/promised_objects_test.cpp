// A partial clone (`git clone --filter=blob:none`) from a local promisor remote, held against git
// on a twin: blobs left on the remote are read as git reads them, and an unstage needs none.

#include "git_ops/repository/promised_objects.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "git_ops/status/review_changes.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using testing::run_shell;
using testing::sh;
using testing::TempDir;

// `src` with two commits, `w` its partial clone: the first commit's blobs were never fetched.
class PromisedObjects : public ::testing::Test {
protected:
    void SetUp() override {
        sh(dir_.path(),
           "git init -q -b main src && cd src && seq 1 20 > f.txt && printf 'a\\nb\\nc\\n' > g.txt && "
           "git add . && git commit -qm one && sed -i -e 's/^3$/three/' -e '/^7$/d' f.txt && echo d >> g.txt && "
           "git commit -qam two && git config uploadpack.allowFilter true && cd .. && "
           "git -c protocol.file.allow=always clone -q --filter=blob:none \"file://$PWD/src\" w");
        w_ = dir_.path() / "w";
        old_f_ = sh(w_, "git rev-parse HEAD~1:f.txt");
        old_f_.pop_back();
        ASSERT_TRUE(missing(old_f_));
    }
    // Whether the clone lacks the object, asked without fetching it.
    bool missing(const std::string& id) const {
        return sh(w_, "git rev-list --objects --missing=print --all | grep -c '^?" + id + "' || true") == "1\n";
    }
    // A copy for git to act on, made before the engine reads anything.
    fs::path twin() const {
        sh(dir_.path(), "rm -rf g && cp -a w g");
        return dir_.path() / "g";
    }

    TempDir dir_;
    fs::path w_;
    std::string old_f_;
};

TEST_F(PromisedObjects, CommitDiffReadsTheBlobsAsGit) {
    const fs::path g = twin();
    // A commit's diff against its parent, whose blobs are on the remote only.
    const std::string head = sh(w_, "git rev-parse HEAD");
    auto diff = file_diff({}, w_, "f.txt", DiffMode::Workdir, "HEAD", head.substr(0, head.size() - 1));
    ASSERT_TRUE(diff) << diff.error().message();
    std::uint64_t added = 0, deleted = 0;
    for (const auto& h : diff->hunks) added += h.additions, deleted += h.deletions;
    EXPECT_EQ(fmt::format("{}\t{}\tf.txt\n", added, deleted), sh(g, "git show --format= --numstat HEAD -- f.txt"));
    EXPECT_EQ(diff->old_content, sh(g, "git show HEAD~1:f.txt"));
}

TEST_F(PromisedObjects, StagedRowsCountTheBlobsFetchedTogether) {
    // Staged rows against a HEAD whose blobs are on the remote only.
    sh(w_, "git reset -q --soft HEAD~1");
    const fs::path g = twin();
    const auto packs = [&] { return sh(w_, "ls .git/objects/pack | grep -c 'promisor$'"); };
    const std::string before = packs();
    auto status = git_status(w_);
    ASSERT_TRUE(status) << status.error().message();
    std::string rows;
    for (const auto& f : status->staged)
        rows += fmt::format("{}\t{}\t{}\n", f.additions.value(), f.deletions.value(), f.path);
    EXPECT_EQ(rows, sh(g, "git diff --cached --numstat"));
    // Both old blobs came in one fetch, as git's diff fetches them, not one each.
    EXPECT_EQ(std::stoi(packs()), std::stoi(before) + 1);
}

TEST_F(PromisedObjects, ContentTheRemoteCannotGiveIsNotPresentWhereGitFailsOnIt) {
    const std::string two = sh(w_, "git rev-parse HEAD").substr(0, 40);
    sh(w_, "git reset -q --soft HEAD~1");
    // The promisor remote's folder is gone: nothing can be fetched.
    sh(dir_.path(), "mv src src.gone");
    const fs::path g = twin();
    const std::string fetch_failed = "could not fetch " + old_f_ + " from promisor remote";
    // git lists the files all the same, and fails on their lines.
    auto git_status_run = run_shell(g, "git status --porcelain");
    ASSERT_EQ(git_status_run.status, 0) << git_status_run.out;
    for (const std::string& counting : {std::string("git diff --cached --numstat"), "git show --numstat " + two}) {
        auto counted = run_shell(g, counting);
        EXPECT_NE(counted.status, 0) << counting;
        EXPECT_NE(counted.out.find(fetch_failed), std::string::npos) << counted.out;
    }

    auto status = git_status(w_);
    ASSERT_TRUE(status) << status.error().message();
    std::string listed;
    for (const auto& f : status->staged) listed += fmt::format("M  {}\n", f.path);
    EXPECT_EQ(listed, git_status_run.out);
    for (const auto& f : status->staged) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(f.additions, std::nullopt);
        EXPECT_EQ(f.deletions, std::nullopt);
        ASSERT_TRUE(f.not_present);
        EXPECT_NE(f.not_present->find("could not fetch "), std::string::npos) << *f.not_present;
    }
    ASSERT_EQ(status->staged.at(0).path, "f.txt");
    EXPECT_NE(status->staged[0].not_present->find(fetch_failed), std::string::npos) << *status->staged[0].not_present;

    // A diff of it says so, in every mode that reads the missing side, rather than diffing nothing.
    const struct {
        const char* name;
        DiffMode mode;
        std::optional<std::string> commit;
    } diffs[] = {{"staged", DiffMode::Staged, std::nullopt},
                 {"against HEAD", DiffMode::Head, std::nullopt},
                 {"the commit", DiffMode::Workdir, two}};
    for (const auto& d : diffs) {
        SCOPED_TRACE(d.name);
        auto diff = file_diff({}, w_, "f.txt", d.mode, "HEAD", d.commit);
        ASSERT_TRUE(diff) << diff.error().message();
        ASSERT_TRUE(diff->not_present);
        EXPECT_NE(diff->not_present->find(fetch_failed), std::string::npos) << *diff->not_present;
        EXPECT_TRUE(diff->hunks.empty());
        EXPECT_EQ(diff->old_content, "");
    }
    // The working tree against the index needs no missing blob: its diff is git's.
    auto workdir = file_diff({}, w_, "f.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_TRUE(workdir) << workdir.error().message();
    EXPECT_FALSE(workdir->not_present);

    // The review lists them, unknown, each a whole to mark.
    auto changes = collect_review_changes(w_, "HEAD");
    ASSERT_TRUE(changes) << changes.error().message();
    ASSERT_EQ(changes->size(), 2u);
    for (const auto& c : *changes) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(c.not_present);
        EXPECT_NE(c.not_present->find("could not fetch "), std::string::npos) << *c.not_present;
        EXPECT_EQ(c.hunk_hashes.size(), 1u);
    }
    EXPECT_TRUE(missing(old_f_));
}

TEST_F(PromisedObjects, UnstageNeedsNoBlobAsGitRestoreStaged) {
    sh(w_, "git reset -q --soft HEAD~1");
    const fs::path g = twin();
    // Nothing can be fetched: git's restore needs no blob, nor does the engine's unstage.
    sh(dir_.path(), "mv src src.gone");
    auto unstaged = unstage_files(w_, {"f.txt"});
    ASSERT_TRUE(unstaged) << unstaged.error().message();
    sh(g, "git restore --staged f.txt");
    EXPECT_EQ(sh(w_, "git ls-files -s"), sh(g, "git ls-files -s"));
    EXPECT_TRUE(missing(old_f_));
}

}  // namespace
}  // namespace lurvik
