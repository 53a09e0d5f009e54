// Staged renames as git pairs them, on trees on both sides of the size from which the working tree
// is read in groups: the status's rows, the status map read on its own and from the review's
// reading, the review's staged paths, and unstaging a rename, each against `git status`.

#include "git_ops/staged_renames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "git_ops/git_ops.h"
#include "git_ops/review_changes.h"
#include "git_ops/staging.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;

struct Case {
    std::string name;
    std::string script;  // run after the base commit of a tree with `filler` other files
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> kCases = {
    // More exact renames than libgit2's search tries sources for each new file, beside an edited one.
    {"ExactRenamesBeyondTheSearchLimit",
     "mkdir src; i=0; while [ $i -lt 1200 ]; do echo \"file $i\" > src/$i; i=$((i+1)); done; "
     "seq 1 40 > src/similar; git add -A; git commit -qm renames; git mv src dst; echo more >> dst/similar; "
     "git add dst/similar",
     ""},
    // A type change never lends its old content to a rename.
    {"TypeChangeBesideACopyOfItsContent",
     "seq 1 50 > f.txt; ln -s f.txt link; git add -A; git commit -qm types; cp f.txt copy.txt; rm f.txt; "
     "ln -s target f.txt; rm link; echo f.txt > link; cp link link-copy; git add -A",
     "A  copy.txt\nM  f.txt\nM  link\nA  link-copy\n"},
    // Several sources of one content: a source of the same file name first, then path order; an
    // empty file and a link are paired too.
    {"IdenticalContentsPairedAsGitPairsThem",
     "mkdir d; touch e1; echo same > s1; echo same > s2; echo same > d/s3; ln -s tgt l1; echo tgt > f1; "
     "git add -A; git commit -qm same; git mv e1 e2; mkdir x; git mv s1 x/s1; git mv s2 y2; git mv d/s3 s3; "
     "git rm -q l1; ln -s tgt l2; git add l2; git rm -q f1; echo tgt > f1c; git add f1c",
     "R  e2, from e1\nR  f1c, from f1\nR  l2, from l1\nR  s3, from d/s3\nR  x/s1, from s1\nR  y2, from s2\n"},
    // Similar contents scored as git scores them: the bytes of the lines both hold, against the
    // larger file, half of it at least (a file held whole in one over twice its size is no
    // rename; a text's CRLF counts as LF).
    {"SimilarContentsScoredAsGitScoresThem",
     "seq 1 8 > small; seq 1 40 > edited; seq 1 30 > crlf; seq 201 220 > half; git add -A; git commit -qm similar; "
     "git rm -q small edited crlf half; seq 1 20 > grown; (seq 1 38; echo x; echo y) > edited2; "
     "seq 1 30 | sed 's/$/\r/' > crlf2; (seq 201 210; seq 301 311) > half2; git add grown edited2 crlf2 half2",
     "R  crlf2, from crlf\nR  edited2, from edited\nA  grown\nD  half\nA  half2\nD  small\n"},
};

class StagedRenamesAsGit : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(StagedRenamesAsGit, ListedAsGitListsThem) {
    const auto& [c, filler] = GetParam();
    TempDir tmp;
    const fs::path root = tmp.path();
    sh(root, "set -e; git init -q -b main .; git config core.autocrlf false; mkdir filler; i=0; while [ $i -lt " +
                 std::to_string(filler) +
                 " ]; do echo $i > filler/$i; i=$((i+1)); done; echo r > readme; "
                 "git add -A; git commit -qm base; " +
                 c.script);
    const auto git = testing::git_porcelain_by_path(root);
    if (!c.expected.empty()) {
        ASSERT_EQ(testing::porcelain_text(git), c.expected);
    }
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());

    proto::git::GitStatusSummary status;
    ASSERT_TRUE(read_status_changes(repo->get(), status).has_value());
    std::vector<testing::ListedRow> rows;
    for (const auto* side : {&status.staged, &status.unstaged})
        for (const auto& r : *side)
            rows.push_back({r.path, r.old_path, std::string(proto::git::status_text(r.status)), r.staged});
    EXPECT_EQ(testing::porcelain_text(testing::porcelain_of(rows)), testing::porcelain_text(git));

    const auto described = [](const StatusMap& map) {
        std::map<std::string, std::string> out;
        for (const auto& [path, s] : map) out[path] = proto::git::status_text(s);
        return out;
    };
    const auto expected_map = testing::status_map_of(git);
    auto map = read_status_map(repo->get());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(described(*map), expected_map);

    // The review's reading, split in groups, gives the same map and marks the staged paths.
    std::unordered_set<std::string> staged;
    std::optional<StatusMap> halves;
    auto review = collect_review_changes(repo->get(), root, "HEAD", nullptr, {0, 2}, &staged, &halves);
    ASSERT_TRUE(review.has_value()) << review.error().debug_string();
    ASSERT_TRUE(halves.has_value());
    EXPECT_EQ(described(*halves), expected_map);
    std::set<std::string> expected_staged;
    for (const auto& e : git)
        if (e.index != ' ' && e.index != '?') expected_staged.insert(e.path);
    EXPECT_EQ(std::set<std::string>(staged.begin(), staged.end()), expected_staged);

    // Unstaging a rename's new path unstages the deletion of its old path too.
    for (const auto& e : git) {
        if (e.index != 'R') continue;
        ASSERT_TRUE(unstage_files(root, {e.path}).has_value());
        const std::string left = sh(root, "git status --porcelain=v1 -uall -- '" + *e.old_path + "'");
        EXPECT_TRUE(left.empty() || left[0] == ' ') << e.path << " from " << *e.old_path << ": " << left;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, StagedRenamesAsGit,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 2100)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    (std::get<1>(info.param) == 0 ? "Small" : "AboveTheSplitLine");
                         });

}  // namespace
}  // namespace lurvik
