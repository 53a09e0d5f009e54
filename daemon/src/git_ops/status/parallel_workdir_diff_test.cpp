// The working-tree diff cut into groups and run on several threads must give exactly the
// rows, in the same order, that one diff of the whole tree gives; the group split is forced
// on small repositories built with the git CLI. git's own status is the second oracle.

#include "git_ops/status/parallel_workdir_diff.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "git_ops/git_ops.h"
#include "git_ops/status/review_changes.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using proto::git::GitChangedFile;
using testing::sh;
using testing::split_lines;
using testing::TempDir;

// Flat, comparable copy of a changed-file row. The defaulted comparison also supplies ==, so whole
// vectors of rows can be checked in one EXPECT_EQ, order included, and a failure prints through
// the operator<< below.
struct Row {
    std::string path;
    // Empty when the row has no earlier path; the printer then shows "-", so a missing old path
    // can be told from a real one.
    std::optional<std::string> old_path;
    std::string status;
    std::uint64_t additions, deletions;
    bool staged;
    auto operator<=>(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. An unstaged edit
// that adds one line to a.txt prints as "Modified a.txt <- - +1 -0".
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << (r.staged ? "staged " : "") << r.status << " " << r.path << " <- " << r.old_path.value_or("-") << " +"
              << r.additions << " -" << r.deletions;
}

// Rows as given, order kept.
std::vector<Row> rows_of(const std::vector<GitChangedFile>& files) {
    // The counts are optional in the source rows, and value() throws when one is unknown. A row
    // whose lines could not be read therefore ends the test instead of passing as zero, so tests
    // that expect unknown counts have to compare GitChangedFile directly.
    std::vector<Row> out;
    for (const auto& f : files)
        out.push_back({f.path, f.old_path, std::string(proto::git::status_text(f.status)), f.additions.value(),
                       f.deletions.value(), f.staged});
    return out;
}

// The baseline of the comparisons: an index would need the largest size_t of entries to reach the
// threshold, so the tree is diffed whole on the calling thread. The tests force the opposite with
// a threshold of 0, which even an empty index reaches.
const WorkdirDiffOptions kOneDiff{std::numeric_limits<std::size_t>::max(), 1};

struct Case {
    // Becomes the suffix of the generated test's name, so it has to be unique within a suite and
    // made of letters and digits, with no spaces or dashes.
    std::string name;
    std::string script;      // run in an empty folder
    std::string open = ".";  // the working tree to read, relative to that folder
};

// Without this GoogleTest would fall back to dumping the bytes of the struct as the test's
// parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Put in front of the scripts. With set -e a failing setup command stops the script instead of
// leaving a half-built repository; the fixed branch name lets a script check out main again;
// autocrlf off keeps line endings, and so the line counts, independent of the user's git
// configuration. The trailing "; " lets a script follow directly.
constexpr const char* kInit = "set -e; git init -q -b main .; git config core.autocrlf false; ";

// Each case has to leave at least one unstaged change and a tree that cuts into two groups or
// more, as the tests below assert both. Conflicts do not belong here, because PathsEqualGitStatus
// does not read git's records for unmerged paths. Backslashes are doubled where the shell's
// printf, not the C++ compiler, is to interpret the escape.
const std::vector<Case> kCases = {
    {"RootFiles",
     "for f in a b c d e f; do printf '1\\n2\\n' > $f.txt; done; git add -A; git commit -qm base; "
     "echo more >> a.txt; rm b.txt; printf 'n\\nm\\n' > z.txt; echo s >> c.txt; git add c.txt"},
    {"NestedFoldersSplitFurther",
     "mkdir -p src/core/util src/ui docs; for i in 1 2 3 4 5 6; do echo $i > src/core/util/u$i.c; "
     "echo $i > src/core/c$i.c; echo $i > src/ui/v$i.ts; echo $i > docs/d$i.md; done; "
     "git add -A; git commit -qm base; "
     "echo x >> src/core/util/u3.c; rm src/core/c2.c; echo n > src/core/util/new.c; "
     "mkdir -p src/ui/fresh/deeper top_new/x; echo a > src/ui/fresh/deeper/f.ts; echo b > src/ui/fresh/g.ts; "
     "echo q > top_new/x/q.txt; echo d >> docs/d6.md; "
     "mkdir src/ui/inner; (cd src/ui/inner; git init -q; echo i > i.txt)"},
    {"IgnoredFolders",
     "mkdir -p src/a src/b build vendor; for i in 1 2 3 4; do echo $i > src/a/$i.c; echo $i > src/b/$i.c; done; "
     "printf 'build/\\n*.log\\nvendor/\\n' > .gitignore; printf 'gen/\\n' > src/.gitignore; "
     "echo kept > vendor/kept.txt; git add -A; git add -f vendor/kept.txt; git commit -qm base; "
     "echo secret/ >> .git/info/exclude; mkdir -p secret src/a/gen src/b/secret build/out; "
     "echo s > secret/s.txt; echo g > src/a/gen/g.c; echo t > src/b/secret/t.txt; echo o > build/out/o.bin; "
     "echo l > src/a/x.log; echo v > vendor/other.txt; echo changed >> vendor/kept.txt; echo u > src/b/new.c"},
    {"DeletedAndReplacedFolders",
     "mkdir -p lib/x pkg keep; for i in 1 2 3; do echo $i > lib/x/$i.c; echo $i > lib/$i.h; echo $i > pkg/$i.go; "
     "echo $i > keep/$i.txt; done; echo f > file_then_dir; git add -A; git commit -qm base; "
     "rm -rf lib; rm -rf pkg; printf 'now a file\\n' > pkg; rm file_then_dir; mkdir file_then_dir; "
     "echo inner > file_then_dir/inner.txt; rm keep/2.txt"},
    {"OddNames",
     "mkdir -p 'sp ace dir' 'br[a]ck' 'caf\xc3\xa9' a; for i in 1 2 3; do echo $i > \"sp ace dir/f $i.txt\"; "
     "echo $i > \"br[a]ck/$i*.txt\"; echo $i > \"caf\xc3\xa9/\xc3\xb1$i.txt\"; echo $i > a/$i; done; "
     "echo x > a-b; echo y > a.b; echo z > 'star*.txt'; git add -A; git commit -qm base; "
     "echo m >> 'sp ace dir/f 2.txt'; echo m >> 'br[a]ck/1*.txt'; echo m >> 'caf\xc3\xa9/\xc3\xb1"
     "3.txt'; "
     "echo m >> a/2; echo m >> a-b; echo m >> a.b; echo m >> 'star*.txt'; echo n > 'br[a]ck/[new].txt'; "
     "echo n > '\xe2\x98\x83 snow.txt'; mkdir '!bang' '#hash' ' lead'; echo b > '!bang/b'; echo h > '#hash/h'; "
     "echo l > ' lead/l'; echo t > 'trail '; echo e > '!e'"},
    {"LinksAndModes",
     "mkdir -p bin tools; for i in 1 2 3; do echo $i > tools/t$i.sh; echo $i > bin/b$i; done; "
     "ln -s tools/t1.sh link_to_file; ln -s tools dir_link; echo plain > was_file; ln -s bin/b1 was_link; "
     "git add -A; git commit -qm base; chmod +x tools/t2.sh bin/b3; rm was_file; ln -s tools/t3.sh was_file; "
     "rm was_link; echo now plain > was_link; ln -s ../bin tools/new_link; rm dir_link; ln -s bin dir_link"},
    {"StagedRenamesAndDeletions",
     "mkdir -p src docs; for i in 1 2 3 4 5 6; do seq 1 40 | sed \"s/^/$i line /\" > src/f$i.txt; done; "
     "echo d > docs/d.md; git add -A; git commit -qm base; git mv src/f1.txt src/renamed.txt; "
     "git mv src/f2.txt docs/moved.txt; echo changed >> docs/moved.txt; git add docs/moved.txt; git rm -q src/f3.txt; "
     "echo fresh > src/added.txt; git add src/added.txt; echo m >> src/f4.txt; git add src/f4.txt; echo u >> src/f5.txt; "
     "rm src/f6.txt"},
    // Names that continue a folder's name with a byte below '/' sort between the folder's name
    // and its entries ("a-b/1" before "a/x"), on both sides of each change.
    {"SiblingsSortingBeforeTheSlash",
     "mkdir -p a a-b a.b 'a b' x/a x/a-b y/a; for i in 1 2 3 4 5 6 7 8 9; do echo $i > a-b/$i; "
     "echo $i > a.b/$i; echo $i > \"a b/$i\"; echo $i > x/a-b/$i; done; for d in a x/a y/a; do echo x > $d/x; "
     "echo z > $d/z; done; echo f > y/a-b; git add -A; git commit -qm base; "
     "rm a/x x/a/x y/a/x; echo m >> a/z; echo m >> x/a/z; echo m >> y/a/z; echo n > a/new; echo n > x/a/new; "
     "rm a-b/2 a.b/3 'a b/4' x/a-b/5; echo m >> a-b/6; echo m >> a.b/7; echo m >> 'a b/8'; echo m >> x/a-b/9; "
     "echo n > a-b/new; echo n > a.b/new; echo n > 'a b/new'; echo n > x/a-b/new; echo m >> y/a-b; "
     "mkdir a-c; echo n > a-c/new"},
    {"EmptyRepository", "mkdir -p d/e; echo a > d/e/a.txt; echo b > d/b.txt; echo c > c.txt"},
    {"NoCommitWithStagedFiles",
     "mkdir -p d; echo a > d/a.txt; echo b > d/b.txt; echo c > c.txt; git add d c.txt; echo more >> d/a.txt; "
     "rm c.txt; echo u > d/u.txt"},
    {"AlmostAllInOneFolder",
     "mkdir -p all/one/two all/three; for i in 1 2 3 4 5 6 7 8; do echo $i > all/f$i; echo $i > all/one/g$i; "
     "echo $i > all/one/two/h$i; echo $i > all/three/k$i; done; echo r > readme; git add -A; git commit -qm base; "
     "echo m >> all/f4; echo m >> all/one/two/h8; rm all/three/k1; echo n > all/one/new; echo m >> readme"},
    {"Submodules",
     "mkdir -p lib src; for i in 1 2 3; do echo $i > src/$i.c; done; "
     "for s in one two; do git init -q -b main lib/$s-src; (cd lib/$s-src; echo $s > $s.txt; git add -A; "
     "git commit -qm $s); git -c protocol.file.allow=always submodule add -q \"$PWD/lib/$s-src\" lib/$s; done; "
     "git add -A; git commit -qm base; echo dirty >> lib/one/one.txt; echo m >> src/2.c"},
    {"LinkedWorktree",
     "mkdir -p m/src/a; cd m; git init -q -b main .; for i in 1 2 3 4; do echo $i > src/a/$i.c; echo $i > $i.txt; "
     "done; git add -A; git commit -qm base; git worktree add -q ../wt -b side; cd ../wt; echo m >> src/a/2.c; "
     "rm 3.txt; echo n > src/new.c",
     "wt"},
};

class SplitWorkdirDiff : public ::testing::TestWithParam<Case> {
protected:
    // A failed ASSERT here returns from SetUp, and GoogleTest then skips the test body, so the
    // tests can use repo without checking it.
    void SetUp() override {
        sh(tmp.path(), std::string(kInit) + GetParam().script);
        // Differs from the script's folder only for a linked worktree, where the case builds the
        // main repository in "m" and the tree under test in "wt".
        root = tmp.path() / GetParam().open;
        auto opened = discover_repo(root);
        ASSERT_TRUE(opened.has_value());
        repo = std::move(*opened);
    }
    // Declared before repo, and members are destroyed in reverse order, so the repository handle
    // is released before the folder it reads from goes away.
    TempDir tmp;
    fs::path root;
    GitRepo repo;
};

TEST_P(SplitWorkdirDiff, RowsEqualTheSingleDiffs) {
    proto::git::GitStatusSummary single;
    ASSERT_TRUE(read_status_changes(repo.get(), single, kOneDiff).has_value());
    // Guards against a comparison that proves nothing: two empty lists would be equal whatever the
    // split did.
    EXPECT_FALSE(single.unstaged.empty());
    // The count includes the calling thread, so 2 is the smallest number that gives work to
    // another one.
    for (unsigned threads : {2u, 3u, 4u}) {
        SCOPED_TRACE(threads);
        proto::git::GitStatusSummary split;
        // A threshold of 0 forces the split on these small indexes, which with the default of 2000
        // entries would be read in one diff.
        auto r = read_status_changes(repo.get(), split, {0, threads});
        ASSERT_TRUE(r.has_value()) << r.error().debug_string();
        // Compared as vectors, not as sets, so groups merged in the wrong order fail here even
        // when each row is right.
        EXPECT_EQ(rows_of(split.unstaged), rows_of(single.unstaged));
        EXPECT_EQ(rows_of(split.staged), rows_of(single.staged));
    }
}

// The review's changes against HEAD (the tree against the working tree through the index) are
// the same when the working-tree half is split.
TEST_P(SplitWorkdirDiff, ReviewChangesEqualTheSingleDiff) {
    auto single = collect_review_changes(repo.get(), root, "HEAD", nullptr, kOneDiff);
    ASSERT_TRUE(single.has_value()) << single.error().debug_string();
    EXPECT_FALSE(single->empty());
    // Turns the changes into one line each, so that a failure shows which path differs. It gives
    // the number of hunk hashes, not the hashes themselves.
    const auto describe = [](const ReviewChanges& changes) {
        std::string out;
        for (const auto& c : changes)
            out += c.path + " " + std::to_string(static_cast<int>(c.status)) + (c.staged ? " staged" : "") + " +" +
                   std::to_string(c.additions) + " -" + std::to_string(c.deletions) + " " +
                   std::to_string(c.hunk_hashes.size()) + "\n";
        return out;
    };
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        auto split = collect_review_changes(repo.get(), root, "HEAD", nullptr, {0, threads});
        ASSERT_TRUE(split.has_value()) << split.error().debug_string();
        EXPECT_EQ(describe(*split), describe(*single));
        // The text above leaves out details such as the hash values, so the type's own comparison
        // is run as well.
        EXPECT_TRUE(*split == *single);
    }
}

// Every path of the working tree and the index falls in exactly one group's paths.
TEST_P(SplitWorkdirDiff, GroupsCoverEveryPathOnce) {
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repo.get()), 0);
    // git_repository_index hands out a reference that the caller has to free; the wrapper takes it
    // over, and raw stays usable as long as index lives.
    GitIndex index(raw);
    const auto groups = workdir_partitions(repo.get(), raw, 6);
    // Six groups is an upper limit, not a promise. At least two are required, since a single group
    // would satisfy the coverage checks below without any split.
    EXPECT_GE(groups.size(), 2u);
    EXPECT_LE(groups.size(), 6u);
    std::vector<std::string> entries;
    for (const auto& g : groups) {
        EXPECT_FALSE(g.empty());
        entries.insert(entries.end(), g.begin(), g.end());
    }
    // The added slash makes this a test for folders, not for name prefixes: "a" covers "a/x" but
    // not "a-b/1", which merely starts with the same letter.
    const auto covers = [](const std::string& entry, const std::string& path) {
        return path == entry || path.starts_with(entry + "/");
    };
    // Elements are told apart by address, not by value, so a path listed twice is caught too: the
    // two copies are different elements, and each covers the other.
    for (const auto& a : entries)
        for (const auto& b : entries) EXPECT_TRUE(&a == &b || !covers(a, b)) << a << " holds " << b;
    // A set, because an unchanged tracked file is listed by both commands. The index alone
    // supplies deleted files, and the folder listing alone supplies untracked and ignored ones.
    // NUL separators keep names with spaces or non-ASCII bytes unquoted, and %P drops the leading
    // "./" so that both lists use the same form.
    std::set<std::string> paths;
    for (const auto& p : split_lines(sh(root, "git ls-files -z"), '\0')) paths.insert(p);
    for (const auto& p : split_lines(sh(root, "find . -path ./.git -prune -o ! -type d -printf '%P\\0'"), '\0'))
        paths.insert(p);
    ASSERT_FALSE(paths.empty());
    for (const auto& p : paths) {
        // Zero would mean a path that no group diffs, so its change would be lost; two would mean
        // a path that is diffed twice and could be listed twice.
        const auto n = std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return covers(e, p); });
        EXPECT_EQ(n, 1) << p;
    }
}

// git's own status names the same unstaged paths as the split diff.
TEST_P(SplitWorkdirDiff, PathsEqualGitStatus) {
    auto rows = workdir_changed_files(repo.get(), {0, 4});
    ASSERT_TRUE(rows.has_value());
    // Sets drop order and repeats, so this test checks only which paths are listed; the order is
    // checked by RowsEqualTheSingleDiffs.
    std::set<std::string> ours;
    for (const auto& row : *rows) ours.insert(row.path);
    std::set<std::string> git;
    for (const auto& f : split_lines(sh(root, "git status --porcelain=v2 -z --untracked-files=all"), '\0')) {
        // Only untracked and ordinary records are read. A staged rename comes as a "2 " record
        // followed by its old path as a separate field, and both are passed over, which fits cases
        // whose renamed files have no further unstaged change.
        if (f.starts_with("? ")) git.insert(f.substr(2));
        // "1 XY sub mH mI mW hH hI path": the path follows the eighth space.
        if (f.starts_with("1 ") && f[3] != '.') {
            std::size_t pos = 0;
            // Each round moves pos just past the next space, so after eight it stands on the first
            // byte of the path. Everything from there is taken, which keeps a path such as "sp ace
            // dir/f 2.txt" whole.
            for (int i = 0; i < 8; ++i) pos = f.find(' ', pos) + 1;
            git.insert(f.substr(pos));
        }
    }
    EXPECT_EQ(ours, git);
}

INSTANTIATE_TEST_SUITE_P(Trees, SplitWorkdirDiff, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

std::map<std::string, std::string> described(const StatusMap& map) {
    // Statuses become text so that a mismatch is readable, and the ordered map makes the result
    // independent of the iteration order of StatusMap.
    std::map<std::string, std::string> out;
    for (const auto& [path, status] : map) out[path] = proto::git::status_text(status);
    return out;
}

// The status map a review's reading of the working tree gives against HEAD is git's status map;
// there is none where the tree was read in one diff or HEAD is unborn (there the map is read
// on its own).
class SplitStatusMap : public SplitWorkdirDiff {};

TEST_P(SplitStatusMap, ReviewReadingGivesTheStatusMap) {
    // Read on its own, without the review, so it serves as the reference for the map that the
    // review produces as a by-product.
    auto expected = read_status_map(repo.get());
    ASSERT_TRUE(expected.has_value()) << expected.error().debug_string();
    // The call returns 1 for an unborn HEAD and a negative code on error, so comparing with 1
    // keeps an error from being taken for an unborn branch. EmptyRepository and
    // NoCommitWithStagedFiles are the cases that reach the branch below.
    const bool unborn = git_repository_head_unborn(repo.get()) == 1;
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        std::optional<StatusMap> map;
        auto review = collect_review_changes(repo.get(), root, "HEAD", nullptr, {0, threads}, nullptr, &map);
        ASSERT_TRUE(review.has_value()) << review.error().debug_string();
        if (unborn) {
            EXPECT_FALSE(map.has_value());
            continue;
        }
        ASSERT_TRUE(map.has_value());
        EXPECT_EQ(described(*map), described(*expected));
    }
    // Starts out holding an empty map on purpose: the check after the call then shows that an
    // unsplit reading clears what the caller passed in, not merely that it leaves it alone.
    std::optional<StatusMap> map = StatusMap{};
    ASSERT_TRUE(collect_review_changes(repo.get(), root, "HEAD", nullptr, kOneDiff, nullptr, &map).has_value());
    EXPECT_FALSE(map.has_value());
}

// Run only against the status map. The merge is meant to conflict and exits non-zero, so "|| true"
// keeps set -e from ending the script there. Other steps set the index against both sides: a/3 is
// staged with a change while its file is put back to HEAD's content, and b/2 leaves the index
// while its file stays. In the second case old paths of renames are filled again, and one file
// name is not valid UTF-8.
const std::vector<Case> kStatusCases = {
    {"ConflictsTypeChangesAndSpecialFiles",
     "mkdir -p a b; for i in 1 2 3 4 5; do echo $i > a/$i; echo $i > b/$i; done; echo base > c.txt; git add -A; "
     "git commit -qm base; git checkout -qb other; echo theirs > c.txt; git commit -qam t; git checkout -q main; "
     "echo ours > c.txt; git commit -qam o; git merge -q other >/dev/null 2>&1 || true; "
     "rm a/1; ln -s 2 a/1; git add a/1; "
     "echo m >> a/3; git add a/3; git show HEAD:a/3 > a/3; "
     "rm b/1; mkfifo b/1; "
     "git rm -q --cached b/2; "
     "git rm -q b/3; mkdir b/3; echo x > b/3/inner; "
     "rm a/4; ln -s 5 a/4"},
    {"RenamesOverOldPaths",
     "mkdir -p a b; for i in 1 2 3 4; do seq 1 30 | sed \"s/^/$i /\" > a/$i.txt; echo $i > b/$i; done; "
     "git add -A; git commit -qm base; git mv a/1.txt b/one.txt; echo back > a/1.txt; "
     "mv a/2.txt b/two.txt; git mv a/3.txt a/three.txt; echo m >> a/three.txt; rm b/1; "
     "echo n > b/new; git add b/new; rm b/new; "
     "printf 'not\\377utf8\\n' > \"b/$(printf 'x\\377')\""},
};

INSTANTIATE_TEST_SUITE_P(Trees, SplitStatusMap, ::testing::ValuesIn([] {
                             // Joins both lists in a copy and calls the lambda at once, so this
                             // suite runs the shared cases as well as its own, while
                             // SplitWorkdirDiff keeps to the shared ones.
                             auto all = kCases;
                             all.insert(all.end(), kStatusCases.begin(), kStatusCases.end());
                             return all;
                         }()),
                         [](const auto& info) { return info.param.name; });

// A staged type change beside a staged new file of its old content is no rename (git pairs added and
// deleted paths alone): the halves give the map as it is read on its own.
TEST(SplitStatusMapTypeChange, StagedTypeChangeBesideAStagedNewFile) {
    TempDir tmp;
    sh(tmp.path(), std::string(kInit) +
                       "mkdir -p a b; seq 1 50 > a/t; for i in 1 2 3; do echo $i > a/$i; echo $i > b/$i; done; "
                       "git add -A; git commit -qm base; cp a/t b/copy; rm a/t; ln -s 1 a/t; git add -A");
    auto repo = discover_repo(tmp.path());
    ASSERT_TRUE(repo.has_value());
    std::optional<StatusMap> map;
    ASSERT_TRUE(collect_review_changes(repo->get(), tmp.path(), "HEAD", nullptr, {0, 2}, nullptr, &map).has_value());
    ASSERT_TRUE(map.has_value());
    // The whole map is compared, so an extra entry fails as surely as a wrong status. The file
    // turned into a link counts as Modified, and the copy of its old content as Added.
    EXPECT_EQ(described(*map), (std::map<std::string, std::string>{{"a/t", "Modified"}, {"b/copy", "Added"}}));
}

// The status's rows as git's porcelain entries.
std::vector<testing::PorcelainEntry> porcelain_of(const proto::git::GitStatusSummary& status) {
    // Both sides go into one list, each row with its staged flag, since a path can have a staged
    // and an unstaged row at once and the two have to stay apart until they are joined into one
    // porcelain entry.
    std::vector<testing::ListedRow> rows;
    for (const auto* side : {&status.staged, &status.unstaged})
        for (const auto& r : *side)
            rows.push_back({r.path, r.old_path, std::string(proto::git::status_text(r.status)), r.staged});
    return testing::porcelain_of(rows);
}

// A folder beside a longer sibling ("a" beside "a-b") in a tree read whole (below the line) and in
// groups (above it), with the split's own threshold: the status, the map and the review list what
// git lists.
TEST(SplitWorkdirDiffSiblings, FolderBesideALongerSiblingOnBothSidesOfTheSplitLine) {
    // The index also holds a/x and a/z, so the sizes are 42 and 2001 entries: one well below the
    // threshold of 2000, the other just above it.
    for (const int files : {40, 1999}) {
        SCOPED_TRACE(files);
        TempDir tmp;
        sh(tmp.path(), std::string(kInit) + "mkdir a a-b; echo x > a/x; echo z > a/z; i=0; while [ $i -lt " +
                           std::to_string(files) + " ]; do echo $i > a-b/$i; i=$((i+1)); done; " +
                           "git add -A; git commit -qm base");
        auto repo = discover_repo(tmp.path());
        ASSERT_TRUE(repo.has_value());
        // An ASSERT inside a lambda returns from the lambda alone, so a failure in the first check
        // does not keep the second from running.
        const auto check = [&](const std::string& expected) {
            const auto git = testing::git_porcelain_by_path(tmp.path());
            // Git's own output is held against the literal first. If the setup gives something
            // else, the check stops here, before the project's results are compared with a wrong
            // expectation.
            ASSERT_EQ(testing::porcelain_text(git), expected);
            proto::git::GitStatusSummary status;
            ASSERT_TRUE(read_status_changes(repo->get(), status, {2000, 4}).has_value());
            EXPECT_EQ(testing::porcelain_text(porcelain_of(status)), expected);
            std::optional<StatusMap> map;
            auto review = collect_review_changes(repo->get(), tmp.path(), "HEAD", nullptr, {2000, 4}, nullptr, &map);
            ASSERT_TRUE(review.has_value()) << review.error().debug_string();
            std::string listed;
            for (const auto& c : *review)
                listed += c.path + " " + std::string(proto::git::status_text(c.status)) + "\n";
            std::string expected_listed;
            for (const auto& e : git)
                expected_listed += e.path + (e.worktree == 'D'   ? " Deleted\n"
                                             : e.worktree == '?' ? " Untracked\n"
                                                                 : " Modified\n");
            EXPECT_EQ(listed, expected_listed);
            auto whole_map = read_status_map(repo->get());
            ASSERT_TRUE(whole_map.has_value());
            // With 42 entries the tree is read in one diff and the review gives no map, so there
            // is nothing to compare on that side of the threshold.
            if (map) {
                EXPECT_EQ(described(*map), described(*whole_map));
            }
            EXPECT_EQ(described(*whole_map), testing::status_map_of(git));
        };
        // The clean tree comes first: a wrong pairing of "a" with "a-b" would show up as rows
        // where there should be none.
        check("");
        // Changes the tree while repo stays open, so the second check also needs the same handle
        // to notice files altered after it was first read.
        sh(tmp.path(), "rm a/x; echo more >> a/z; echo n > a/new; echo m >> a-b/7");
        // In byte order '-' (0x2D) comes before '/' (0x2F), which is why a-b/7 stands ahead of
        // everything in folder a.
        check(" M a-b/7\n?? a/new\n D a/x\n M a/z\n");
    }
}

// The threads diff the repository's own index as loaded (no second copy is read), and the
// repository keeps it afterwards: still its owner, so staging into it works.
TEST(SplitWorkdirDiffIndex, RepositoryKeepsItsIndex) {
    TempDir tmp;
    sh(tmp.path(), std::string(kInit) +
                       "mkdir -p a b c; for i in 1 2 3; do echo $i > a/$i; echo $i > b/$i; echo $i > c/$i; done; "
                       "git add -A; git commit -qm base; echo m >> a/2; echo n > b/new; git mv c/1 c/one");
    auto repo = discover_repo(tmp.path());
    ASSERT_TRUE(repo.has_value());
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repo->get()), 0);
    // Held for the whole test, so the first index cannot be freed and its address cannot be reused
    // by another one. That is what makes the pointer comparison below meaningful.
    GitIndex before(raw);
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        proto::git::GitStatusSummary status;
        ASSERT_TRUE(read_status_changes(repo->get(), status, {0, threads}).has_value());
        ASSERT_TRUE(collect_review_changes(repo->get(), tmp.path(), "HEAD", nullptr, {0, threads}).has_value());
        git_index* now = nullptr;
        ASSERT_EQ(git_repository_index(&now, repo->get()), 0);
        GitIndex after(now);
        EXPECT_EQ(now, before.get());
        EXPECT_EQ(git_index_owner(now), repo->get());
        // git_index_add_bypath fails on an index without a repository behind it, so success shows
        // the owner link is really in working order. It changes the loaded index; no
        // git_index_write follows, so the index file is not rewritten by it.
        EXPECT_EQ(git_index_add_bypath(now, "a/2"), 0) << (git_error_last() ? git_error_last()->message : "");
    }
}

// A file whose stored blob is missing is listed, as git status lists it, its lines unknown:
// by every split as by the single diff.
TEST(SplitWorkdirDiffFailure, MissingObjectIsListedAlikeByEverySplit) {
    TempDir tmp;
    // The blob's id is cut into two characters for the folder and the rest for the file name,
    // which is where git keeps a loose object. a/2 has the same content and so loses the same
    // blob, but it is unchanged and its stored content is not needed.
    sh(tmp.path(), std::string(kInit) +
                       "mkdir -p a b; for i in 1 2 3; do echo $i > a/$i; echo $i > b/$i; done; git add -A; "
                       "git commit -qm base; rm .git/objects/$(git rev-parse HEAD:b/2 | cut -c1-2)/"
                       "$(git rev-parse HEAD:b/2 | cut -c3-); echo m >> b/2");
    auto repo = discover_repo(tmp.path());
    ASSERT_TRUE(repo.has_value());
    auto single = workdir_changed_files(repo->get(), kOneDiff);
    ASSERT_TRUE(single.has_value()) << single.error().debug_string();
    // One row only: b/2, whose old content is needed to count lines. The unchanged a/2 must not
    // appear.
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ(single->front().path, "b/2");
    // Unknown is kept apart from zero, because +0 -0 would claim that the content was read and
    // found equal.
    EXPECT_EQ(single->front().additions, std::nullopt);
    EXPECT_EQ(single->front().deletions, std::nullopt);
    EXPECT_NE(single->front().not_present.value_or("").find("unable to read"), std::string::npos);
    for (unsigned threads : {2u, 4u}) {
        auto split = workdir_changed_files(repo->get(), {0, threads});
        ASSERT_TRUE(split.has_value()) << split.error().debug_string();
        // Compares the full rows, including the message for the unreadable object; rows_of cannot
        // be used here because it would throw on the missing counts.
        EXPECT_EQ(*split, *single) << threads;
    }
}

// Files above the threshold whose stat data changed but whose size did not, in two groups: each
// split lists them changed without hashing them (the diff is made again once per such file, its
// entry taken as changed), exactly as the single diff does, and the index keeps its entries.
TEST(SplitWorkdirDiffFailure, FilesNotHashedAreListedAlikeByEverySplit) {
    // seq 1 1000 writes 3893 bytes, above the 1k threshold, and touch changes only the time. b/2
    // gets a real edit, so an ordinary change stands beside the two unhashed files.
    TempDir tmp;
    sh(tmp.path(), std::string(kInit) +
                       "git config core.bigFileThreshold 1k; mkdir -p a b; for i in 1 2 3; do echo $i > a/$i; "
                       "echo $i > b/$i; done; seq 1 1000 > a/big; seq 1 1000 > b/big; git add -A; git commit -qm base; "
                       "touch -d 2001-01-01 a/big b/big; echo m >> b/2");
    // Prints the stat data stored in the index, for comparison at the end. ls-files only reads,
    // whereas git status could refresh those entries and so remove the mismatch this test depends
    // on.
    const std::string entries = sh(tmp.path(), "git ls-files --debug");
    auto repo = discover_repo(tmp.path());
    ASSERT_TRUE(repo.has_value());
    auto single = workdir_changed_files(repo->get(), kOneDiff);
    ASSERT_TRUE(single.has_value()) << single.error().debug_string();
    const auto describe = [](const std::vector<GitChangedFile>& rows) {
        std::string out;
        for (const auto& r : rows) out += fmt::format("{} +{} -{}\n", r.path, r.additions.value(), r.deletions.value());
        return out;
    };
    // The big files are listed with +0 -0, since their content is in fact unchanged. Order is by
    // bytes, so "b/2" precedes "b/big".
    EXPECT_EQ(describe(*single), "a/big +0 -0\nb/2 +1 -0\nb/big +0 -0\n");
    auto single_review = collect_review_changes(repo->get(), tmp.path(), "HEAD", nullptr, kOneDiff);
    ASSERT_TRUE(single_review.has_value()) << single_review.error().debug_string();
    EXPECT_EQ(single_review->size(), 3u);
    for (unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        auto split = workdir_changed_files(repo->get(), {0, threads});
        ASSERT_TRUE(split.has_value()) << split.error().debug_string();
        EXPECT_EQ(describe(*split), describe(*single));
        auto review = collect_review_changes(repo->get(), tmp.path(), "HEAD", nullptr, {0, threads});
        ASSERT_TRUE(review.has_value()) << review.error().debug_string();
        EXPECT_TRUE(*review == *single_review);
    }
    // The sizes taken as changed were the diffs' alone.
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repo->get()), 0);
    GitIndex index(raw);
    // The size is that of seq 1 1000: 9 numbers of 2 bytes, 90 of 3, 900 of 4 and one of 5,
    // newlines included, or 18 + 270 + 3600 + 5 = 3893. An altered size left behind in the loaded
    // index would show here, and one written to disk in the comparison after it.
    for (const char* path : {"a/big", "b/big"}) EXPECT_EQ(git_index_get_bypath(raw, path, 0)->file_size, 3893u) << path;
    EXPECT_EQ(sh(tmp.path(), "git ls-files --debug"), entries);
}

}  // namespace
}  // namespace lurvik
