// Staged renames as git pairs them, on trees on both sides of the size from which the working tree
// is read in groups: the status's rows, the status map read on its own and from the review's
// reading, the review's staged paths, and unstaging a rename, each against `git status`.

#include "git_ops/status/staged_renames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "git_ops/status/review_changes.h"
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
    // A deleted and an added file of one file name, unique among both, at least 75 % alike, are
    // paired before any other source is weighed: git lists the file of the same name moved,
    // though bar.c is more like it.
    {"SameFileNamePairedFirst",
     "mkdir d1 d2; seq -f 'line %03g' 1 100 > bar.c; (seq -f 'line %03g' 1 80; seq -f 'other %03g' 1 20) > d1/foo.c; "
     "git add -A; git commit -qm names; (seq -f 'line %03g' 1 100; echo extra) > d2/foo.c; git rm -q bar.c d1/foo.c; "
     "git add d2/foo.c",
     "D  bar.c\nR  d2/foo.c, from d1/foo.c\n"},
    // The similar search is skipped when sources times destinations left exceed the limit squared
    // (diff.renameLimit; status.renameLimit over it; 0 is no limit); exact renames and files of
    // the same name are paired all the same.
    {"RenameLimitFromTheConfiguration",
     "for i in 1 2 3; do seq -f \"a$i %03g\" 1 50 > a$i; seq -f \"b$i %03g\" 1 50 > s$i.txt; echo x$i > e$i; done; "
     "git add -A; git commit -qm limit; mkdir n; for i in 1 2 3; do git mv a$i c$i; echo more >> c$i; "
     "git mv s$i.txt n/s$i.txt; echo more >> n/s$i.txt; git mv e$i f$i; done; git add -A; "
     "git config diff.renameLimit 2",
     "D  a1\nD  a2\nD  a3\nA  c1\nA  c2\nA  c3\nR  f1, from e1\nR  f2, from e2\nR  f3, from e3\n"
     "R  n/s1.txt, from s1.txt\nR  n/s2.txt, from s2.txt\nR  n/s3.txt, from s3.txt\n"},
    {"StatusRenameLimitOverDiffRenameLimit",
     "for i in 1 2 3; do seq -f \"a$i %03g\" 1 50 > a$i; done; git add -A; git commit -qm limit; "
     "for i in 1 2 3; do git mv a$i c$i; echo more >> c$i; done; git add -A; git config diff.renameLimit 2; "
     "git config status.renameLimit 3",
     "R  c1, from a1\nR  c2, from a2\nR  c3, from a3\n"},
    {"NoRenameLimitAtZero",
     "for i in 1 2 3; do seq -f \"a$i %03g\" 1 50 > a$i; done; git add -A; git commit -qm limit; "
     "for i in 1 2 3; do git mv a$i c$i; echo more >> c$i; done; git add -A; git config diff.renameLimit 0",
     "R  c1, from a1\nR  c2, from a2\nR  c3, from a3\n"},
    // 1,001 moved and edited files exceed the default limit of 1,000.
    {"DefaultRenameLimit",
     "mkdir old; i=0; while [ $i -lt 1001 ]; do echo \"file $i line one\" > old/$i; i=$((i+1)); done; git add -A; "
     "git commit -qm many; mkdir new; i=0; while [ $i -lt 1001 ]; do echo more >> old/$i; mv old/$i new/n$i; "
     "i=$((i+1)); done; git add -A",
     ""},
    // Binary by attribute (-diff, the binary macro, a driver set binary): a CR before LF counts
    // as content, so a file moved and turned CRLF is no rename; `diff` makes text of a file with
    // a NUL byte. A binary file moved and edited is scored all the same.
    {"BinaryAsTheAttributesSay",
     "printf '*.dat -diff\\n*.bin binary\\n*.txt diff\\n*.drv diff=mine\\n' > .gitattributes; "
     "git config diff.mine.binary true; seq -f 'dat %03g' 1 30 > a.dat; seq -f 'bin %03g' 1 30 > a.bin; "
     "seq -f 'drv %03g' 1 30 > a.drv; (printf 'nul\\0here\\n'; seq -f 'txt %03g' 1 30) > a.txt; "
     "(printf 'nul\\0here\\n'; seq -f 'raw %03g' 1 40) > a.raw; git add -A; git commit -qm attributes; "
     "for f in dat bin drv txt; do sed 's/$/\\r/' a.$f > b.$f; git rm -q a.$f; done; "
     "(printf 'nul\\0here\\n'; seq -f 'raw %03g' 1 39; echo changed) > b.raw; git rm -q a.raw; git add -A",
     "D  a.bin\nD  a.dat\nD  a.drv\nA  b.bin\nA  b.dat\nA  b.drv\nR  b.raw, from a.raw\nR  b.txt, from a.txt\n"},
    // A path marked with `git add -N` is nothing staged: it is no end of a rename, nor counted
    // against the limit.
    {"IntentToAddBesideASimilarRenameAtTheLimit",
     "seq 1 20 > a; git add a; git commit -qm ita; git mv a b; echo more >> b; git add b; echo x > ita; "
     "git add -N ita; git config diff.renameLimit 1",
     "R  b, from a\n A ita\n"},
    // A file HEAD holds, taken from the index and marked again, is a staged deletion: the source
    // of a similar file staged.
    {"IntentToAddOverAFileMovedAndEdited",
     "seq 1 20 > x; git add x; git commit -qm ita; git rm -q --cached x; cp x y; echo more >> y; git add y; "
     "git add -N x",
     " A x\nR  y, from x\n"},
    // A submodule's entry moved: the same commit under another name.
    {"MovedSubmoduleEntry",
     "c=$(git rev-parse HEAD); git update-index --add --cacheinfo 160000,$c,sub; git commit -qm sub; "
     "git update-index --force-remove sub; git update-index --add --cacheinfo 160000,$c,sub2",
     "RD sub2, from sub\n"},
    // Of many sources of one content git weighs the first 100 not yet taken: past them a source of
    // the same file name is not looked for.
    {"ManyIdenticalSourcesBeyondGitsLookAhead",
     "mkdir src; i=100; while [ $i -lt 220 ]; do echo same > src/f$i; i=$((i+1)); done; git add -A; "
     "git commit -qm same; git rm -rq src; mkdir t; echo same > t/f219; echo same > t/f150; git add t",
     ""},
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

    // Unstaging a rename's new path unstages the deletion of its old path too, and only that: the
    // other deletions stay staged.
    for (const auto& e : git) {
        if (e.index != 'R') continue;
        ASSERT_TRUE(unstage_files(root, {e.path}).has_value());
        const std::string left = sh(root, "git status --porcelain=v1 -uall -- '" + *e.old_path + "'");
        EXPECT_TRUE(left.empty() || left[0] == ' ') << e.path << " from " << *e.old_path << ": " << left;
        const auto after = testing::git_porcelain_by_path(root);
        for (const auto& other : git) {
            if (other.index != 'D') continue;
            EXPECT_TRUE(
                std::ranges::any_of(after, [&](const auto& a) { return a.path == other.path && a.index == 'D'; }))
                << other.path << " is no longer a staged deletion after unstaging " << e.path;
        }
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
