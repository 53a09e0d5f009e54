// Corners of a status against `git status`: the rows, the map read on its own and the map from
// the review's reading (whole and in groups). A type change is a modification to the daemon.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "git_ops/git_ops.h"
#include "git_ops/review_changes.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;

// One corner: `script` changes the prepared repository, and `expected` is what git itself must
// then report, empty when it should list nothing.
struct Case {
    std::string name;
    std::string script;  // run after a commit of `target`, links to it and a few files
    std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The first letter of an expected line is the index side and the second the working tree side:
// replacing the link gives " T", and adding that change gives "T ". A rename is written with its
// source after the new path.
const std::vector<Case> kCases = {
    {"LinkReplacedByAFile", "rm link; echo plain > link", " T link\n"},
    {"LinkReplacedByAFileStaged", "rm link; echo plain > link; git add link", "T  link\n"},
    {"FileReplacedByALink", "rm f1.txt; ln -s target f1.txt", " T f1.txt\n"},
    // Renames as the configuration asks: status.renames, else diff.renames.
    {"StagedRenameWithStatusRenamesOff", "git config status.renames false; git mv d/1 d/one", "D  d/1\nA  d/one\n"},
    {"StagedRenameWithDiffRenamesOff", "git config diff.renames false; git mv d/1 d/one", "D  d/1\nA  d/one\n"},
    {"StatusRenamesOverDiffRenames",
     "git config diff.renames false; git config status.renames copies; git mv d/1 d/one", "R  d/one, from d/1\n"},
    {"MoveOntoAnIntentWithRenamesOff", "git config status.renames false; mv d/2 d/two; git add -N d/two",
     " D d/2\n A d/two\n"},
    // Entries git does not compare with the working tree.
    {"SparseCheckoutLeavesAFolderOut", "git sparse-checkout set --no-cone '/*' '!/d/'; echo x >> f2.txt",
     " M f2.txt\n"},
    {"SkipWorktreeEdited", "git update-index --skip-worktree f1.txt d/1; echo x >> f1.txt; rm d/1", ""},
    {"SkipWorktreeStaged", "echo x >> f1.txt; git add f1.txt; git update-index --skip-worktree f1.txt; rm f1.txt",
     "M  f1.txt\n"},
    {"AssumeUnchangedEdited", "git update-index --assume-unchanged f1.txt d/1; echo x >> f1.txt; rm d/1", ""},
    {"FileModeOff", "git config core.filemode false; chmod +x f1.txt f2.txt; echo x >> f2.txt", " M f2.txt\n"},
};

class StatusAsGit : public ::testing::TestWithParam<Case> {};

// Git's own output is the reference. The test first checks it against the case, then compares the
// daemon's rows, its separate map and the review reading with it, all on the same repository.
TEST_P(StatusAsGit, MapAndRowsListWhatGitLists) {
    TempDir tmp;
    const fs::path root = tmp.path();
    // The case's script runs in this same shell, so `set -e` covers it too and a failing command
    // stops the setup. f1.txt and d/1 get the same content, as do the other numbered pairs.
    sh(root,
       "set -e; git init -q -b main .; mkdir d; for i in 1 2 3; do echo $i > f$i.txt; echo $i > d/$i; done; "
       "echo t > target; ln -s target link; git add -A; git commit -qm base; " +
           GetParam().script);
    const auto git = testing::git_porcelain(root);
    // Fatal on purpose: if the installed git disagrees with the case, comparing the daemon with it
    // would prove nothing about this corner.
    ASSERT_EQ(testing::porcelain_text(git), GetParam().expected);
    const auto expected = testing::status_map_of(testing::git_porcelain_by_path(root));
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());
    // Copies the unordered map into an ordered one with readable statuses, so it can be compared
    // with `expected` and a mismatch prints clearly.
    const auto described = [](const StatusMap& map) {
        std::map<std::string, std::string> out;
        for (const auto& [path, s] : map) out[path] = proto::git::status_text(s);
        return out;
    };
    proto::git::GitStatusSummary status;
    ASSERT_TRUE(read_status_changes(repo->get(), status).has_value());
    std::vector<testing::ListedRow> rows;
    // Both lists are flattened into one; the `staged` flag of a row still tells its side.
    for (const auto* side : {&status.staged, &status.unstaged})
        for (const auto& r : *side)
            rows.push_back({r.path, r.old_path, std::string(proto::git::status_text(r.status)), r.staged});
    EXPECT_EQ(testing::porcelain_text(testing::porcelain_of(rows)),
              testing::porcelain_text(testing::git_porcelain_by_path(root)));
    auto map = read_status_map(repo->get());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(described(*map), expected);
    // The overview's files are the paths git's diff against HEAD and its untracked files name.
    const std::string against_head = sh(root,
                                        "(git diff HEAD --name-only --no-renames; git ls-files --others "
                                        "--exclude-standard) | LC_ALL=C sort -u");
    // The same reading is tried with one thread and with two, and the trace names the thread count
    // in a failure.
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::optional<StatusMap> halves;
        // The first field takes its two extremes: the largest size_t with one thread, 0 with two.
        const WorkdirDiffOptions split{threads == 1 ? ~std::size_t{0} : 0, threads};
        auto review = collect_review_changes(repo->get(), root, "HEAD", nullptr, split, nullptr, &halves);
        ASSERT_TRUE(review.has_value());
        // The set drops duplicates and orders by bytes, which matches `LC_ALL=C sort -u` on git's
        // side, so the two texts can be compared directly.
        std::set<std::string> reviewed;
        for (const auto& change : *review) reviewed.insert(change.path);
        std::string listed;
        for (const auto& path : reviewed) listed += path + "\n";
        EXPECT_EQ(listed, against_head);
        // The map is an optional by-product of the review reading, so it is compared only when the
        // call filled it in.
        if (halves) {
            EXPECT_EQ(described(*halves), expected);
        }
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Corners, StatusAsGit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lurvik
