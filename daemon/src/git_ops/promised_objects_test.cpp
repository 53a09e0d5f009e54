// A partial clone (`git clone --filter=blob:none`) from a local promisor remote, held against git
// on a twin: blobs left on the remote are read as git reads them, and an unstage needs none.

#include "git_ops/repository/promised_objects.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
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
    for (const auto& f : status->staged) rows += fmt::format("{}\t{}\t{}\n", f.additions, f.deletions, f.path);
    EXPECT_EQ(rows, sh(g, "git diff --cached --numstat"));
    // Both old blobs came in one fetch, as git's diff fetches them, not one each.
    EXPECT_EQ(std::stoi(packs()), std::stoi(before) + 1);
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
