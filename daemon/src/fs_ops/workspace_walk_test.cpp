/*
 * Builds small trees in temporary folders, walks them and compares the relative paths with a
 * written-out list or with git's own listing. Whole vectors are compared, so the order of the
 * paths is checked along with the set. The first test hands the walk a fixed set of variables; the
 * others go through one helper that uses the test process's own. Rules that hold only inside a
 * repository are tested by running "git init" in the tree.
 */
#include "fs_ops/workspace_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using testing::TempDir;

// Nothing is sorted here, so an expectation on this list also checks the walk's own order.
std::vector<std::string> walk_rels(const std::filesystem::path& root, WalkOptions options = {}) {
    std::vector<std::string> out;
    for (auto& f : walk_workspace_files(root, options, process_environment)) out.push_back(f.rel);
    return out;
}

// The global excludes file is $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore, as the
// environment handed to the walk names them.
TEST(WorkspaceWalk, GlobalExcludesFileComesFromTheEnvironment) {
    // "git config" exits with 0 only when the key is set. A value there would take the place of
    // the default files this test writes, so the test could not tell them apart.
    if (std::system("git config --global core.excludesFile > /dev/null 2>&1") == 0)
        GTEST_SKIP() << "the user's git configuration names its own excludes file";
    // The configuration folders lie outside the walked root, so their files never show up in the
    // lists.
    TempDir dir, config, home;
    const auto& root = dir.path();
    testing::sh(root, "git init -q .");
    testing::write_file(root / "keep.txt", "k");
    testing::write_file(root / "x.log", "l");
    testing::write_file(root / "y.tmp", "t");
    // The two candidate files ignore different endings, so the name that survives tells which one
    // was read: "y.tmp" for XDG_CONFIG_HOME, "x.log" for HOME.
    testing::write_file(config.path() / "git" / "ignore", "*.log\n");
    testing::write_file(home.path() / ".config" / "git" / "ignore", "*.tmp\n");
    const auto walk = [&](std::map<std::string, std::string> vars) {
        std::vector<std::string> out;
        for (auto& f : walk_workspace_files(root, {}, FixedEnvironment(std::move(vars)))) out.push_back(f.rel);
        return out;
    };
    using Names = std::vector<std::string>;
    // With both variables set only the first place counts: "y.tmp" stays, so the file below HOME
    // was not read in addition.
    EXPECT_EQ(walk({{"XDG_CONFIG_HOME", config.path().string()}, {"HOME", home.path().string()}}),
              (Names{"keep.txt", "y.tmp"}));
    EXPECT_EQ(walk({{"HOME", home.path().string()}}), (Names{"keep.txt", "x.log"}));
    // Neither variable is set, so there is no global file and nothing is hidden.
    EXPECT_EQ(walk({}), (Names{"keep.txt", "x.log", "y.tmp"}));
    // core.excludesFile set, even empty, stands for the default place, as git reads it.
    const std::map<std::string, std::string> both{{"XDG_CONFIG_HOME", config.path().string()},
                                                  {"HOME", home.path().string()}};
    testing::sh(root, "git config core.excludesFile ''");
    EXPECT_EQ(walk(both), (Names{"keep.txt", "x.log", "y.tmp"}));
    // Nothing is committed or staged, so git lists all three as untracked: its own answer confirms
    // the expectation above.
    EXPECT_EQ(testing::sh(root, "XDG_CONFIG_HOME='" + config.path().string() + "' git ls-files -co --exclude-standard"),
              "keep.txt\nx.log\ny.tmp\n");
}

// A generated repository with ignore files at several depths; git's own listing is the oracle.
TEST(WorkspaceWalk, AgreesWithGitLsFilesOnGeneratedRepository) {
    TempDir dir;
    const auto& root = dir.path();
    testing::sh(root, "git init -q .");
    // The fixed seed gives the same tree on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::vector<std::string> dirs = {"",      "src",   "src/core", "src/core/tmp", "docs", "docs/build",
                                           "build", "lib/x", "lib/x/y",  ".config",      "logs", "a b"};
    const std::vector<std::string> names = {"main.c", "util.h",    "notes.txt", "debug.log", "keep.log", "data.bin",
                                            ".env",   "README.md", "x.o",       "important", "tmp",      "café.txt"};
    // There are 12 folders, 12 names and 5 digits, so 720 possible paths. A path drawn twice is
    // simply written again, which leaves fewer than 400 files.
    for (int i = 0; i < 400; ++i) {
        const auto& d = dirs[rng() % dirs.size()];
        std::string name = names[rng() % names.size()];
        // The digit goes before the first dot, or at the end when there is no dot or the name
        // starts with one: "util.h" becomes "util1.h", ".env" becomes ".env1", "tmp" becomes
        // "tmp3".
        name.insert(name.find('.') == std::string::npos || name.front() == '.' ? name.size() : name.find('.'),
                    std::to_string(rng() % 5));
        testing::write_file(root / d / name, "x");
    }
    testing::write_file(root / ".gitignore", "*.log\n!keep*.log\n/build/\n*.o\nlogs/*\n!logs/important*\n**/tmp\n");
    testing::write_file(root / "src/.gitignore", "*.h\n!util1.h\ncore/*.bin\n");
    testing::write_file(root / "src/core/.gitignore", "!*.log\nnotes*\n");
    testing::write_file(root / "docs/.gitignore", "build\n/README*\n");
    testing::write_file(root / ".git/info/exclude", "*.bin\n");

    // With -z git separates names by NUL and does not quote them, so "café" arrives as raw bytes.
    // Sorting gives the byte order the walk promises.
    auto git = testing::split_lines(testing::sh(root, "git ls-files -co --exclude-standard -z"), '\0');
    std::sort(git.begin(), git.end());
    auto ours = walk_rels(root, WalkOptions{.include_hidden = true, .git_ignores = true, .max_files = 1000000});
    // Two empty lists would compare equal; this makes sure git really listed a tree of some size.
    EXPECT_GT(git.size(), 100u);
    EXPECT_EQ(ours, git);
}

TEST(WorkspaceWalk, FiltersVendorFoldersLinksAndHonoursIgnoreFiles) {
    TempDir dir;
    // The root is a subfolder so that an ignore file can lie above it.
    const auto root = dir.path() / "repo";
    testing::write_file(dir.path() / ".ignore", "above-root.txt\n");
    testing::write_file(root / "above-root.txt", "x");
    testing::write_file(root / ".ignore", "dot-ignored.txt\n");
    testing::write_file(root / "dot-ignored.txt", "x");
    testing::write_file(root / ".gitignore", "git-ignored.txt\n");
    testing::write_file(root / "git-ignored.txt", "x");
    testing::write_file(root / "node_modules/pkg/index.js", "x");
    testing::write_file(root / "sub/target/out.o", "x");
    // Absent from each list below: a vendor name leaves out a plain file as well as a folder.
    testing::write_file(root / "dist", "a file with a vendor name");
    testing::write_file(root / ".DS_Store", "x");
    testing::write_file(root / ".env", "x");
    testing::write_file(root / "B.txt", "x");
    testing::write_file(root / "a.txt", "x");
    testing::write_file(root / "real/file.txt", "x");
    // Neither link appears in the lists, while "real/file.txt" is listed once under its real path.
    std::filesystem::create_directory_symlink(root / "real", root / "linked");
    std::filesystem::create_symlink(root / "a.txt", root / "link.txt");
    // An ignore file that is a link is not read, as git reads none.
    testing::write_file(dir.path() / "outside.gitignore", "sub-file.txt\n");
    testing::write_file(root / "sub/sub-file.txt", "x");
    std::filesystem::create_symlink(dir.path() / "outside.gitignore", root / "sub/.gitignore");

    // No repository: the .gitignore is not honoured, .ignore files (also above the root) are.
    EXPECT_EQ(walk_rels(root), (std::vector<std::string>{".env", ".gitignore", ".ignore", "B.txt", "a.txt",
                                                         "git-ignored.txt", "real/file.txt", "sub/sub-file.txt"}));
    testing::sh(root, "git init -q .");
    // Only "git-ignored.txt" drops out. The new ".git" folder adds nothing, although hidden
    // entries are walked.
    EXPECT_EQ(walk_rels(root), (std::vector<std::string>{".env", ".gitignore", ".ignore", "B.txt", "a.txt",
                                                         "real/file.txt", "sub/sub-file.txt"}));
    // Leaving hidden entries out of the list does not switch off their rules: both ignored files
    // are still missing.
    EXPECT_EQ(walk_rels(root, WalkOptions{.include_hidden = false}),
              (std::vector<std::string>{"B.txt", "a.txt", "real/file.txt", "sub/sub-file.txt"}));
    // Only the git rules are off, so "dot-ignored.txt" and "above-root.txt" stay hidden by the
    // ".ignore" files.
    EXPECT_EQ(walk_rels(root, WalkOptions{.include_hidden = true, .git_ignores = false}),
              (std::vector<std::string>{".env", ".gitignore", ".ignore", "B.txt", "a.txt", "git-ignored.txt",
                                        "real/file.txt", "sub/sub-file.txt"}));
}

// A ".git" entry that is neither a folder nor a regular file names no repository's exclude
// file: a FIFO there is never opened, so the walk cannot hang on it.
TEST(WorkspaceWalk, ADotGitFifoNeitherBlocksNorNamesAnExcludeFile) {
    TempDir dir;
    const auto& root = dir.path();
    testing::write_file(root / "a.txt", "x");
    testing::write_file(root / "sub/b.txt", "x");
    ASSERT_EQ(::mkfifo((root / "sub/.git").c_str(), 0600), 0);
    EXPECT_EQ(testing::read_without_blocking(root / "sub/.git", [&] { return walk_rels(root); }),
              (std::vector<std::string>{"a.txt", "sub/b.txt"}));
}

// Paths are compared as whole strings: "-" sorts before ".", and "." before "/", so "a-b.txt" and
// "a.txt" come before anything in folder "a". Ordering entries by bare name would put the folder
// first, and a limit of 4 would then keep other files.
TEST(WorkspaceWalk, LimitKeepsTheFirstPathsInByteOrder) {
    TempDir dir;
    const auto& root = dir.path();
    for (const char* p : {"a.txt", "a/b.txt", "a/c/d.txt", "a-b.txt", "b.txt", "Z.txt"})
        testing::write_file(root / p, "x");
    const std::vector<std::string> all = {"Z.txt", "a-b.txt", "a.txt", "a/b.txt", "a/c/d.txt", "b.txt"};
    EXPECT_EQ(walk_rels(root), all);
    EXPECT_EQ(walk_rels(root, WalkOptions{.max_files = 4}), std::vector<std::string>(all.begin(), all.begin() + 4));
    EXPECT_TRUE(walk_rels(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace lurvik::fs_ops
