// Corners of a status against `git status`: the rows, the map read on its own and the map from
// the review's reading (whole and in groups). A type change is a modification to the daemon.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "git_ops/git_ops.h"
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
    std::string script;  // run after a commit of `target`, links to it and a few files
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A submodule `sm` (cloned from a repository kept inside .git) with one file, committed.
const std::string kSubmodule =
    "git init -q -b main .git/sm-src; echo s > .git/sm-src/s.txt; git -C .git/sm-src add s.txt; "
    "git -C .git/sm-src commit -qm one; git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" sm; "
    "git commit -qm sm; ";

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
    // git takes back, in a sparse checkout, the entries whose files are there.
    {"SparseCheckoutFolderBack", "git sparse-checkout set --no-cone '/*' '!/d/'; mkdir d; echo x > d/1; echo 2 > d/2",
     " M d/1\n"},
    {"SkipWorktreeEditedInSparseCheckout",
     "git sparse-checkout set --no-cone '/*' '!/d/'; git update-index --skip-worktree f1.txt; echo x >> f1.txt",
     " M f1.txt\n"},
    {"SkipWorktreeEdited", "git update-index --skip-worktree f1.txt d/1; echo x >> f1.txt; rm d/1", ""},
    {"SkipWorktreeStaged", "echo x >> f1.txt; git add f1.txt; git update-index --skip-worktree f1.txt; rm f1.txt",
     "M  f1.txt\n"},
    {"AssumeUnchangedEdited", "git update-index --assume-unchanged f1.txt d/1; echo x >> f1.txt; rm d/1", ""},
    // git compares the index with HEAD alone for such an entry, its file gone or edited.
    {"AssumeUnchangedStagedThenRemovedOrEdited",
     "printf '1\\n2\\n3\\n' > f1.txt; printf 'a\\nb\\n' > d/1; git add f1.txt d/1; "
     "git update-index --assume-unchanged f1.txt d/1; rm f1.txt; echo changed > d/1",
     "M  d/1\nM  f1.txt\n"},
    {"FileModeOff", "git config core.filemode false; chmod +x f1.txt f2.txt; echo x >> f2.txt", " M f2.txt\n"},
    // A move whose new path is marked with `git add -N` is one rename in git's status.
    {"MovedOntoAnIntentToAdd", "mv f1.txt moved.txt; git add -N moved.txt", " R moved.txt, from f1.txt\n"},
    {"MovedAndEditedOntoAnIntentToAdd",
     "seq 1 20 > d/big; git add d/big; git commit -qm big; mv d/big d/moved; echo 21 >> d/moved; git add -N d/moved",
     " R d/moved, from d/big\n"},
    // A submodule whose work is untracked, modified, or a new commit, under each `ignore` set in
    // .git/config, which wins over .gitmodules.
    {"SubmoduleIgnoreUntrackedInConfig", kSubmodule + "echo u > sm/u; git config submodule.sm.ignore untracked", ""},
    {"SubmoduleIgnoreDirtyInConfig",
     kSubmodule + "echo m > sm/s.txt; echo u > sm/u; git config submodule.sm.ignore dirty", ""},
    {"SubmoduleIgnoreDirtyInConfigNewCommit",
     kSubmodule + "git -C sm commit -q --allow-empty -m two; echo u > sm/u; git config submodule.sm.ignore dirty",
     " M sm\n"},
    {"SubmoduleIgnoreAllInConfig",
     kSubmodule + "git -C sm commit -q --allow-empty -m two; echo m > sm/s.txt; git config submodule.sm.ignore all",
     ""},
    {"SubmoduleIgnoreNoneInConfigOverModules",
     kSubmodule + "git config -f .gitmodules submodule.sm.ignore all; git commit -qam all; echo m > sm/s.txt; "
                  "git config submodule.sm.ignore none",
     " M sm\n"},
    {"SubmoduleIgnoreAllInModules",
     kSubmodule + "git config -f .gitmodules submodule.sm.ignore all; git commit -qam all; echo m > sm/s.txt", ""},
    // git's diff leaves out a submodule whose only change is untracked files, unless `none` is set
    // for it or for every submodule; its status lists it.
    {"SubmoduleUntrackedOnly", kSubmodule + "echo u > sm/u", " M sm\n"},
    {"SubmoduleUntrackedOnlyDiffIgnoreNone", kSubmodule + "echo u > sm/u; git config diff.ignoreSubmodules none",
     " M sm\n"},
    {"SubmoduleUntrackedOnlyIgnoreNoneInModules",
     kSubmodule + "git config -f .gitmodules submodule.sm.ignore none; git commit -qam none; echo u > sm/u", " M sm\n"},
    {"SubmoduleModifiedAndUntracked", kSubmodule + "echo m > sm/s.txt; echo u > sm/u", " M sm\n"},
    {"SubmoduleNewCommitAndUntracked", kSubmodule + "git -C sm commit -q --allow-empty -m two; echo u > sm/u",
     " M sm\n"},
    // With core.ignoreCase on a file system that tells case apart, git looks a tracked path up by
    // its own name and takes a file or folder whose name differs only in case for the tracked one,
    // never for untracked.
    {"IgnoreCaseFolderOfOtherCase", "git config core.ignoreCase true; mv d D", " D d/1\n D d/2\n D d/3\n"},
    {"IgnoreCaseFileOfOtherCase", "git config core.ignoreCase true; mv f1.txt F1.txt; echo other > F2.TXT",
     " D f1.txt\n"},
    {"IgnoreCaseNewFileInAFolderOfOtherCase", "git config core.ignoreCase true; mkdir D; echo n > D/new", "?? D/new\n"},
    {"IgnoreCaseOffListsThem", "mv d D; echo other > F2.TXT",
     " D d/1\n D d/2\n D d/3\n?? D/1\n?? D/2\n?? D/3\n?? F2.TXT\n"},
    // git lists an untracked folder holding a repository of its own as one untracked folder,
    // whatever it holds, and never looks inside; a `.git` that is no repository is passed over.
    {"NestedRepositoryWithAFile", "git init -q nested; echo f > nested/f.txt", "?? nested/\n"},
    {"NestedRepositoryOnlyItsGit", "git init -q nested", "?? nested/\n"},
    {"NestedRepositoryOnlyIgnoredFiles",
     "echo '*.log' > .gitignore; git add .gitignore; git commit -qm ignore; git init -q nested; echo x > nested/x.log",
     "?? nested/\n"},
    {"NestedRepositoryByGitdirFile", "git init -q --separate-git-dir \"$PWD/.git/nested-git\" nested", "?? nested/\n"},
    {"NestedRepositoryInUntrackedFolder", "mkdir u; git init -q u/nested; echo f > u/f.txt",
     "?? u/f.txt\n?? u/nested/\n"},
    {"NestedRepositoryIgnored",
     "echo nested/ > .gitignore; git add .gitignore; git commit -qm ignore; git init -q nested", ""},
    {"NestedGitFolderNotARepository", "mkdir -p nested/.git/refs nested/.git/objects", ""},
    {"NestedGitFileNotARepository", "mkdir nested; echo 'gitdir: nowhere' > nested/.git", ""},
    // A negation without wildcards in a deeper ignore file wins over the rule it undoes, as git
    // reads them (libgit2 drops it); none takes back what lies in an ignored folder.
    {"NegationInASubfolderOverATopRule",
     "echo '*.log' > .gitignore; mkdir sub; echo '!x.log' > sub/.gitignore; git add .gitignore sub; "
     "git commit -qm ignore; echo x > sub/x.log; echo y > sub/y.log",
     "?? sub/x.log\n"},
    {"NegationInAnUntrackedRuleFile",
     "echo '*.log' > .gitignore; git add .gitignore; git commit -qm ignore; mkdir -p sub/deep; "
     "echo '!x.log' > sub/.gitignore; echo x.log > sub/deep/.gitignore; echo x | tee sub/x.log sub/deep/x.log > x.log",
     "?? sub/.gitignore\n?? sub/deep/.gitignore\n?? sub/x.log\n"},
    {"NegationAnchoredToItsFolder",
     "echo '*.log' > .gitignore; mkdir -p sub/deep; echo '!/x.log' > sub/.gitignore; git add .gitignore sub; "
     "git commit -qm ignore; echo x | tee sub/x.log > sub/deep/x.log",
     "?? sub/x.log\n"},
    {"NegatedFolder",
     "echo 'out/' > .gitignore; mkdir -p sub/out/d out; echo '!out/' > sub/.gitignore; git add .gitignore sub; "
     "git commit -qm ignore; echo a > sub/out/a; echo b > sub/out/d/b; echo c > out/c",
     "?? sub/out/a\n?? sub/out/d/b\n"},
    {"NegatedFolderHoldingARepository",
     "echo 'nested/' > .gitignore; mkdir sub; echo '!nested/' > sub/.gitignore; git add .gitignore sub; "
     "git commit -qm ignore; git init -q sub/nested; git init -q nested",
     "?? sub/nested/\n"},
    {"NegationInARuleFileOverExclude",
     "echo '*.log' >> .git/info/exclude; echo '!x.log' > .gitignore; git add .gitignore; git commit -qm ignore; "
     "echo x | tee x.log > y.log",
     "?? x.log\n"},
    {"NegationInExcludeUnderARuleFile",
     "echo '!x.log' >> .git/info/exclude; echo '*.log' > .gitignore; git add .gitignore; git commit -qm ignore; "
     "echo x > x.log",
     ""},
    {"NegationInARuleFileOverTheUsersExcludes",
     "echo '*.log' > .git/user-excludes; git config core.excludesFile \"$PWD/.git/user-excludes\"; "
     "echo '!x.log' > .gitignore; git add .gitignore; git commit -qm ignore; echo x | tee x.log > y.log",
     "?? x.log\n"},
    {"NegationWithWildcards",
     "echo '*.log' > .gitignore; mkdir sub; echo '!x*.log' > sub/.gitignore; git add .gitignore sub; "
     "git commit -qm ignore; echo x | tee sub/x1.log > sub/y.log",
     "?? sub/x1.log\n"},
    {"NegationBelowAnIgnoredFolder",
     "echo 'sub/' > .gitignore; printf 'build/\\n!build/x.log\\n' >> .gitignore; git add .gitignore; "
     "git commit -qm ignore; mkdir sub build; echo '!x.log' > sub/.gitignore; echo x | tee sub/x.log > build/x.log",
     ""},
    // status.showUntrackedFiles: "no" lists no untracked file (a marked path and a kept deletion
    // stay); "normal" lists each file here, as "all" does.
    {"ShowUntrackedFilesNo",
     "git config status.showUntrackedFiles no; echo u > u.txt; mkdir nu; echo n > nu/n; git init -q nested; "
     "echo x >> f1.txt",
     " M f1.txt\n"},
    {"ShowUntrackedFilesNoKeepsMarksAndDeletions",
     "git config status.showUntrackedFiles no; echo n > n.txt; git add -N n.txt; git rm -q --cached f2.txt",
     "D  f2.txt\n A n.txt\n"},
    {"ShowUntrackedFilesNormal", "git config status.showUntrackedFiles normal; mkdir nu; echo n > nu/n", "?? nu/n\n"},
};

class StatusAsGit : public ::testing::TestWithParam<Case> {};

TEST_P(StatusAsGit, MapAndRowsListWhatGitLists) {
    TempDir tmp;
    const fs::path root = tmp.path();
    sh(root,
       "set -e; git init -q -b main .; mkdir d; for i in 1 2 3; do echo $i > f$i.txt; echo $i > d/$i; done; "
       "echo t > target; ln -s target link; git add -A; git commit -qm base; " +
           GetParam().script);
    // git asks a copy: its status writes the index it read (a sparse checkout's marks with it).
    TempDir copy;
    const fs::path git_root = copy.path();
    sh(root, "cp -a . " + git_root.string());
    const auto git = testing::git_porcelain(git_root);
    ASSERT_EQ(testing::porcelain_text(git), GetParam().expected);
    const auto expected = testing::status_map_of(testing::git_porcelain_by_path(git_root));
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());
    const auto described = [](const StatusMap& map) {
        std::map<std::string, std::string> out;
        for (const auto& [path, s] : map) out[path] = proto::git::status_text(s);
        return out;
    };
    proto::git::GitStatusSummary status;
    ASSERT_TRUE(read_status_changes(repo->get(), status).has_value());
    std::vector<testing::ListedRow> rows;
    for (const auto* side : {&status.staged, &status.unstaged})
        for (const auto& r : *side)
            rows.push_back({r.path, r.old_path, std::string(proto::git::status_text(r.status)), r.staged});
    EXPECT_EQ(testing::porcelain_text(testing::porcelain_of(rows)),
              testing::porcelain_text(testing::git_porcelain_by_path(git_root)));
    auto map = read_status_map(repo->get());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(described(*map), expected);
    // A submodule's diff has hunks where git's diff shows it, against the index and against HEAD.
    std::istringstream gitlinks(sh(root, "git ls-files -s | awk '$1 == 160000 {print $4}'"));
    for (std::string path; std::getline(gitlinks, path);) {
        // Known gap: libgit2 writes a submodule's "-dirty" line by the level .gitmodules sets, so a
        // configured `none` over a .gitmodules `all` gives no hunk.
        if (!sh(root, "git config -f .gitmodules --get-regexp 'submodule\\..*\\.ignore' || true").empty()) continue;
        for (const auto mode : {DiffMode::Workdir, DiffMode::Head}) {
            SCOPED_TRACE(path + (mode == DiffMode::Head ? " against HEAD" : " against the index"));
            const bool shown =
                !sh(root, std::string("git diff ") + (mode == DiffMode::Head ? "HEAD " : "") + "--name-only -- " + path)
                     .empty();
            auto diff = file_diff({}, repo->get(), root, path, mode, "HEAD", std::nullopt);
            ASSERT_TRUE(diff.has_value()) << diff.error().message();
            EXPECT_EQ(!diff->hunks.empty(), shown);
        }
    }
    // A file's diff against HEAD counts the lines git's does.
    std::istringstream counts(sh(git_root, "git diff HEAD --numstat --no-renames"));
    for (std::string added, deleted, path; counts >> added >> deleted >> path;) {
        if (added == "-" || sh(root, "git ls-files -s -- " + path).starts_with("160000")) continue;
        auto diff = file_diff({}, repo->get(), root, path, DiffMode::Head, "HEAD", std::nullopt);
        ASSERT_TRUE(diff.has_value()) << diff.error().message();
        std::uint64_t additions = 0, deletions = 0;
        for (const auto& h : diff->hunks) {
            additions += h.additions;
            deletions += h.deletions;
        }
        EXPECT_EQ(std::to_string(additions) + " " + std::to_string(deletions), added + " " + deleted) << path;
    }
    // The new side of an entry git takes for its file is the entry, in both diffs that end at it.
    std::istringstream marked(sh(root, "git ls-files -v | awk '$1 ~ /^[a-zS]$/ {print $2}'"));
    for (std::string path; std::getline(marked, path);) {
        for (const auto mode : {DiffMode::Workdir, DiffMode::Head}) {
            auto diff = file_diff({}, repo->get(), root, path, mode, "HEAD", std::nullopt);
            ASSERT_TRUE(diff.has_value()) << diff.error().message();
            EXPECT_EQ(diff->new_content, sh(root, "git show :" + path)) << path;
        }
    }
    // The overview's files are the paths git's diff against HEAD and its untracked files name.
    const std::string against_head =
        sh(git_root,
           "(git diff HEAD --name-only --no-renames; "
           "test \"$(git config status.showUntrackedFiles)\" = no || git ls-files --others "
           "--exclude-standard) | LC_ALL=C sort -u");
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::optional<StatusMap> halves;
        const WorkdirDiffOptions split{threads == 1 ? ~std::size_t{0} : 0, threads};
        auto changes = collect_review_changes(repo->get(), root, "HEAD", nullptr, split, nullptr, &halves);
        ASSERT_TRUE(changes.has_value());
        std::string against_head_listed;
        for (const auto& path : [&] {
                 std::set<std::string> paths;
                 for (const auto& change : *changes) paths.insert(change.path);
                 return paths;
             }())
            against_head_listed += path + "\n";
        EXPECT_EQ(against_head_listed, against_head);
        // Their lines are what git's diff against HEAD counts (a type change's two rows, which the
        // page shows as one file, each carry the counts of both).
        std::string counted;
        std::set<std::string> counted_paths;
        for (const auto& change : *changes)
            if (change.status != proto::git::GitFileStatus::Untracked && counted_paths.insert(change.path).second)
                counted += std::to_string(change.additions) + "\t" + std::to_string(change.deletions) + "\t" +
                           change.path + "\n";
        EXPECT_EQ(counted, sh(git_root, "git diff HEAD --numstat --no-renames"));
        if (halves) {
            EXPECT_EQ(described(*halves), expected);
        }
        // The review lists the paths git lists (a rename by both its paths), but for a submodule
        // git's diff leaves out.
        std::set<std::string> reviewed, listed;
        for (const auto& c : *changes) reviewed.insert(c.path);
        const std::string submodules = "\n" + sh(root, "git ls-files -s | awk '$1 == 160000 {print $4}'");
        for (const auto& e : git) {
            if (submodules.find("\n" + e.path + "\n") != std::string::npos &&
                ("\n" + against_head).find("\n" + e.path + "\n") == std::string::npos)
                continue;
            listed.insert(e.path);
            if (e.old_path) listed.insert(*e.old_path);
        }
        EXPECT_EQ(reviewed, listed);
    }
}

// A file moved and edited onto a path marked with `git add -N` is one row with git's line counts.
TEST(StatusAsGitCounts, AMoveOntoAMarkedPathCountsItsLinesAsGitDiff) {
    TempDir tmp;
    const fs::path root = tmp.path();
    sh(root,
       "git init -q -b main . && seq 1 20 > big && echo x > small && git add . && git commit -qm base && "
       "mv big moved && echo 21 >> moved && sed -i 's/^5$/five/' moved && git add -N moved");
    ASSERT_EQ(sh(root, "git diff --numstat"), "2\t1\tbig => moved\n");
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());
    proto::git::GitStatusSummary status;
    ASSERT_TRUE(read_status_changes(repo->get(), status).has_value());
    ASSERT_EQ(status.unstaged.size(), 1u);
    const auto& row = status.unstaged[0];
    EXPECT_EQ(row.path, "moved");
    EXPECT_EQ(row.old_path, "big");
    EXPECT_EQ(row.status, proto::git::GitFileStatus::Renamed);
    EXPECT_EQ(row.additions, 2u);
    EXPECT_EQ(row.deletions, 1u);
}

// A repository kept open between two readings, as the daemon keeps it: a file written outside the
// sparse patterns is compared, and once it is gone again its entry is passed over, as git (reading
// the index file anew) passes over it.
TEST(StatusAsGitSparse, AFileOutsideThePatternsThatWentAgainIsNoChangeInAKeptRepository) {
    TempDir tmp;
    const fs::path root = tmp.path();
    sh(root,
       "git init -q -b main . && mkdir t && seq 1 2 > t/a.txt && echo f > f.txt && git add . && "
       "git commit -qm base && git sparse-checkout set --no-cone '/*' '!/t/'");
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());
    const auto rows = [&] {
        proto::git::GitStatusSummary status;
        EXPECT_TRUE(read_status_changes(repo->get(), status).has_value());
        std::string out;
        for (const auto& row : status.unstaged)
            out += std::string(proto::git::status_text(row.status)) + " " + row.path + "\n";
        return out;
    };
    // git asks a copy: its status writes the index it read, the marks with it.
    const auto git_in_copy = [&] {
        TempDir copy;
        sh(root, "cp -a . " + copy.path().string());
        return sh(copy.path(), "git status --porcelain");
    };
    ASSERT_EQ(rows(), "");
    sh(root, "mkdir -p t && echo x > t/a.txt");
    EXPECT_EQ(rows(), "Modified t/a.txt\n");
    EXPECT_EQ(git_in_copy(), " M t/a.txt\n");
    sh(root, "rm t/a.txt");
    EXPECT_EQ(git_in_copy(), "");
    EXPECT_EQ(rows(), "");
}

// A FIFO where a nested repository's HEAD or `.git` file would be is never opened (git itself
// blocks there): the status answers, and takes neither folder for a repository.
TEST(StatusAsGitNested, AFifoInARepositorysPlaceIsNeverOpened) {
    TempDir tmp;
    const fs::path root = tmp.path();
    sh(root,
       "git init -q -b main . && echo x > x && git add x && git commit -qm base && "
       "mkdir -p a/.git/objects a/.git/refs b && mkfifo a/.git/HEAD b/.git");
    auto repo = discover_repo(root);
    ASSERT_TRUE(repo.has_value());
    auto read = std::async(std::launch::async, [&] { return read_status_map(repo->get()); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets a reader stuck on a FIFO go, so the test ends to say so.
        for (const char* fifo : {"a/.git/HEAD", "b/.git"}) {
            const int fd = ::open((root / fifo).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        FAIL() << "the status opened a FIFO";
    }
    auto map = read.get();
    ASSERT_TRUE(map.has_value());
    EXPECT_FALSE(map->contains("a/"));
    EXPECT_FALSE(map->contains("b/"));
}

INSTANTIATE_TEST_SUITE_P(Corners, StatusAsGit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lurvik
