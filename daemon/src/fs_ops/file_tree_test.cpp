/*
 * Exercises the explorer tree and the flat file list on real folders that each test builds in a
 * temporary directory. Most of the tree tests build a tree, then either flatten it to marked path
 * strings and compare the whole order, or look single nodes up by path to check their fields. One
 * test takes its expected results from git itself, and others walk while a second thread moves
 * folders or run the check in a forked child without root rights. Both listings read the disk anew
 * on each call, so a test can change the files and simply ask again.
 */
#include "fs_ops/file_tree.h"
#include "fs_ops/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "testing/engine_test_support.h"
#include "testing/folder_swap_race.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using proto::fs::FileTreeNode;
using proto::fs::FileTreeNodeKind;
using proto::git::GitFileStatus;
using testing::TempDir;

// Builds a tree that is expected to succeed. A failed build is recorded as a test failure but does
// not stop the caller, which gets an empty vector. Lookups in it then give null, so callers assert
// on the pointer before using it.
std::vector<FileTreeNode> tree(const std::filesystem::path& root, bool hidden, const StatusMap& s = {},
                               const UnreviewedHunkMap& u = {}) {
    auto r = build_file_tree(root, hidden, s, u, process_environment);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->nodes : std::vector<FileTreeNode>{};
}

// "path" for files, "path/" for folders, "!" marking ignored ones, depth-first.
std::vector<std::string> flatten(const std::vector<FileTreeNode>& nodes) {
    std::vector<std::string> out;
    // A std::function held by reference lets the lambda call itself for the children.
    std::function<void(const std::vector<FileTreeNode>&)> rec = [&](const auto& list) {
        for (const auto& n : list) {
            // The mark stands before the whole path and the slash after it, so an ignored folder
            // `build` comes out as "!build/". A folder whose `children` is empty prints the same
            // as one without `children`; tests that care about the difference look at the node
            // itself.
            out.push_back((n.ignored ? "!" : "") + n.path + (n.kind == FileTreeNodeKind::Directory ? "/" : ""));
            if (n.children) rec(*n.children);
        }
    };
    rec(nodes);
    return out;
}

// Looks a node up by its full relative path, depth-first, and gives null when there is none. The
// pointer points into the vector passed in, so that vector must be a named one that outlives it,
// not the temporary result of a `tree` call.
const FileTreeNode* find(const std::vector<FileTreeNode>& nodes, const std::string& path) {
    for (const auto& n : nodes) {
        if (n.path == path) return &n;
        if (n.children)
            if (auto* f = find(*n.children, path)) return f;
    }
    return nullptr;
}

TEST(FileTree, OrdersFoldersFirstThenNamesIgnoringCase) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "Assets");
    testing::write_file(dir / "README.md", "");
    testing::write_file(dir / "b.txt", "");
    testing::write_file(dir / "readme", "");
    testing::write_file(dir / "Readme", "");
    testing::write_file(dir / "Éa", "");
    testing::write_file(dir / "éb", "");
    // Neither this file nor .git is expected below, although hidden entries are asked for.
    testing::write_file(dir / ".DS_Store", "");
    testing::write_file(dir / ".git/HEAD", "");
    // Names that differ only in case are told apart by their bytes, so "Readme" precedes "readme",
    // and both precede the longer "README.md". Upper case does not come first as such: "b.txt"
    // stands before all three.
    EXPECT_EQ(flatten(tree(dir.path(), true)),
              (std::vector<std::string>{"Assets/", "src/", "b.txt", "Readme", "readme", "README.md", "Éa", "éb"}));
}

TEST(FileTree, HiddenAndIgnoredEntries) {
    TempDir dir;
    testing::write_file(dir / ".gitignore", "build/\n*.log\nnode_modules\n!keep.log\n");
    testing::write_file(dir / ".git/info/exclude", "secret.txt\n");
    testing::write_file(dir / ".env", "");
    testing::write_file(dir / ".github/workflows/ci.yml", "");
    testing::write_file(dir / "build/out/a.o", "");
    testing::write_file(dir / "x.log", "");
    // `!keep.log` matches this file, yet it stays ignored because its folder is: a rule cannot
    // bring back a file below an ignored folder.
    testing::write_file(dir / "build/keep.log", "");
    testing::write_file(dir / "secret.txt", "");
    testing::write_file(dir / "node_modules/pkg/index.js", "");
    testing::write_file(dir / "web/node_modules/m.js", "");
    testing::write_file(dir / "target/debug/bin", "");  // a vendor name no rule covers is read in full
    testing::write_file(dir / "sub/.gitignore", "nested.txt\n");
    testing::write_file(dir / "sub/nested.txt", "");
    testing::write_file(dir / "main.c", "");

    // "sub/" and "web/" are listed although nothing below them is: what they hold is hidden or
    // ignored, and a folder is not dropped for being empty.
    EXPECT_EQ(flatten(tree(dir.path(), false)),
              (std::vector<std::string>{"sub/", "target/", "target/debug/", "target/debug/bin", "web/", "main.c"}));
    // The two reasons for a mark reach differently far. A name with a leading dot marks only that
    // entry, so "!.github/" has an unmarked "workflows/" below it, while a folder ignored by a
    // rule passes the mark down to everything in it, as "!build/out/a.o" shows.
    EXPECT_EQ(flatten(tree(dir.path(), true)), (std::vector<std::string>{"!.github/",
                                                                         ".github/workflows/",
                                                                         ".github/workflows/ci.yml",
                                                                         "!build/",
                                                                         "!build/out/",
                                                                         "!build/out/a.o",
                                                                         "!build/keep.log",
                                                                         "!node_modules/",
                                                                         "sub/",
                                                                         "!sub/.gitignore",
                                                                         "!sub/nested.txt",
                                                                         "target/",
                                                                         "target/debug/",
                                                                         "target/debug/bin",
                                                                         "web/",
                                                                         "!web/node_modules/",
                                                                         "!.env",
                                                                         "!.gitignore",
                                                                         "main.c",
                                                                         "!secret.txt",
                                                                         "!x.log"}));
    const auto with_hidden = tree(dir.path(), true);
    const auto* nm = find(with_hidden, "node_modules");
    ASSERT_NE(nm, nullptr);
    // An ignored vendor folder has a `children` list that is present but empty, even though
    // pkg/index.js exists in it.
    ASSERT_TRUE(nm->children.has_value());
    EXPECT_TRUE(nm->children->empty());

    // A file named like a vendor folder is not listed.
    testing::write_file(dir / "dist", "");
    // The flat list has its own rules: dot files such as ".env" are in it without being asked for,
    // and "target/debug/bin" is missing although no ignore rule covers it and the tree lists it,
    // because folders with a vendor name are passed over here.
    EXPECT_EQ(list_flat_files(dir.path(), process_environment).paths,
              (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore", "main.c", "sub/.gitignore"}));
}

// Every file of the tree is marked ignored exactly when git takes it for ignored: each folder's
// .gitignore down the path (the deeper one winning), info/exclude, core.excludesFile, and
// everything below an ignored folder; also from a workspace below the repository's top.
TEST(FileTree, IgnoredAsGitIgnoresIt) {
    TempDir dir;
    const auto repo = dir / "repo";
    // The shell expands $PWD before git stores the value, so the configured excludes path is
    // absolute and holds for whichever workspace folder the walk starts from.
    testing::sh(dir.path(), "git init -q repo && git -C repo config core.excludesFile \"$PWD/excludes\"");
    testing::write_file(dir / "excludes", "*.bak\n");
    testing::write_file(repo / ".git/info/exclude", "secret\n");
    testing::write_file(repo / ".gitignore", "*.log\n!keep.txt\nbuild/\n!build/keep.log\n");
    // These rules change what the top folder's file says: `!x.log` brings back sub/x.log while
    // sub/y.log stays ignored by `*.log`, and `keep.txt` is ignored here although the top
    // re-includes it. The leading slash ties `/only-here` to this folder, so sub/deep/only-here is
    // not ignored.
    testing::write_file(repo / "sub/.gitignore", "n.txt\n!x.log\n/only-here\ncache/\nkeep.txt\n");
    testing::write_file(repo / "sub/deep/.gitignore", "!n.txt\n");
    testing::write_file(repo / "editors/code/.gitignore", "node_modules\nout\n");
    const char* files[] = {
        "main.c",
        "a.bak",
        "secret",
        "x.log",
        "keep.txt",
        "build/keep.log",
        "build/a.o",
        "sub/n.txt",
        "sub/x.log",
        "sub/y.log",
        "sub/only-here",
        "sub/deep/only-here",
        "sub/cache/f",
        "sub/keep.txt",
        "sub/deep/n.txt",
        "sub/deep/more/n.txt",
        "sub/deep/z.log",
        "editors/code/out/main.js",
        "editors/code/src/a.ts",
        "editors/out",
        "editors/code/node_modules/pkg/index.js",
    };
    for (const char* f : files) testing::write_file(repo / f, "x");
    // git's verdict on every file: those it lists as ignored, one by one.
    std::set<std::string> git_ignored;
    // -o lists untracked files only, so nothing in this repository may be added to the index, or
    // it would drop out of the expected set.
    for (const auto& line : testing::split_lines(testing::sh(repo, "git ls-files -o -i --exclude-standard")))
        git_ignored.insert(line);
    // Checks one ignored and one re-included file, so that an empty or failed git listing stops
    // the test here instead of serving as the expected result.
    ASSERT_TRUE(git_ignored.contains("sub/n.txt") && !git_ignored.contains("sub/x.log")) << "git itself";
    // From "sub" and "editors/code" the .git folder and the top .gitignore lie above the
    // workspace, and their rules must still apply.
    for (const std::string at : {"", "sub", "editors/code"}) {
        SCOPED_TRACE("workspace at repo/" + at);
        const auto root = at.empty() ? repo : repo / at;
        const auto nodes = tree(root, true);
        std::size_t compared = 0;
        for (const char* f : files) {
            const std::string path(f);
            if (!at.empty() && !path.starts_with(at + "/")) continue;
            // Nodes carry paths relative to the workspace, git's set has them relative to the
            // repository. With `at` = "sub", "sub/n.txt" is looked up as "n.txt" (3 characters and
            // the slash cut off) but compared under its full path.
            const std::string rel = at.empty() ? path : path.substr(at.size() + 1);
            // A vendor folder git ignores is listed without its entries.
            if (rel.find("node_modules/") != std::string::npos) {
                // 12 is the length of "node_modules" without the slash, so
                // "editors/code/node_modules/pkg/index.js" is cut to "editors/code/node_modules",
                // the path of the folder node.
                const auto* folder = find(nodes, rel.substr(0, rel.find("node_modules/") + 12));
                ASSERT_NE(folder, nullptr);
                EXPECT_TRUE(folder->ignored);
                EXPECT_TRUE(folder->children && folder->children->empty());
                continue;
            }
            const auto* node = find(nodes, rel);
            ASSERT_NE(node, nullptr) << rel;
            EXPECT_EQ(node->ignored, git_ignored.contains(path)) << path;
            ++compared;
        }
        // Guards against a filter that skips everything. "editors/code" is the tightest case:
        // out/main.js and src/a.ts are compared, its node_modules file is not.
        EXPECT_GE(compared, 2u);
        // Without hidden entries the ignored ones are left out.
        for (const auto& listed : flatten(tree(root, false))) {
            const std::string path = at.empty() ? listed : at + "/" + listed;
            EXPECT_FALSE(git_ignored.contains(path)) << path;
            // git's set holds files only, so a listed but empty "node_modules/" would pass the
            // check above; the name is therefore searched for as well.
            EXPECT_EQ(listed.find("node_modules"), std::string::npos) << listed;
        }
    }
}

TEST(FileTree, StatusAndUnreviewedCounts) {
    TempDir dir;
    testing::write_file(dir / "src/a.rs", "");
    testing::write_file(dir / "src/deep/b.rs", "");
    testing::write_file(dir / "top.txt", "");
    const StatusMap statuses = {{"src/a.rs", GitFileStatus::Modified}, {"top.txt", GitFileStatus::Untracked}};
    // The folder `src` sums what lies below "src/": 2 + 3 + 4 = 9. "srcx/c.rs" only shares the
    // leading letters, and counting it would give 16.
    const UnreviewedHunkMap hunks = {{"src/a.rs", 2}, {"src/deep/b.rs", 3}, {"src/gone.rs", 4}, {"srcx/c.rs", 7}};
    const auto nodes = tree(dir.path(), false, statuses, hunks);
    const auto* src = find(nodes, "src");
    const auto* deep = find(nodes, "src/deep");
    const auto* a = find(nodes, "src/a.rs");
    const auto* top = find(nodes, "top.txt");
    ASSERT_TRUE(src && deep && a && top);
    EXPECT_EQ(src->unreviewed_hunks, 9u);  // counts a file the tree does not list
    EXPECT_EQ(deep->unreviewed_hunks, 3u);
    // A status stays on the file it belongs to: src/a.rs is modified, its folder shows nothing.
    EXPECT_FALSE(src->git_status.has_value());
    EXPECT_EQ(a->git_status, GitFileStatus::Modified);
    EXPECT_EQ(a->unreviewed_hunks, 2u);
    EXPECT_EQ(top->git_status, GitFileStatus::Untracked);
    EXPECT_EQ(top->unreviewed_hunks, 0u);
    EXPECT_FALSE(a->children.has_value());
}

// A backslash is a byte of a name: `x\y` beside folder `x` is its own node, with its own status.
TEST(FileTree, ABackslashNamesAFileOfItsOwn) {
    TempDir dir;
    testing::write_file(dir / "x/y", "");
    testing::write_file(dir / "x\\y", "");
    const auto nodes = tree(dir.path(), false, {{"x\\y", GitFileStatus::Modified}});
    EXPECT_EQ(flatten(nodes), (std::vector<std::string>{"x/", "x/y", "x\\y"}));
    const auto* back = find(nodes, "x\\y");
    const auto* slash = find(nodes, "x/y");
    ASSERT_TRUE(back && slash);
    EXPECT_EQ(back->name, "x\\y");
    EXPECT_EQ(back->git_status, GitFileStatus::Modified);
    EXPECT_FALSE(slash->git_status.has_value());
    // Byte order puts "x/y" first, as the slash (0x2F) is below the backslash (0x5C).
    EXPECT_EQ(list_flat_files(dir.path(), process_environment).paths, (std::vector<std::string>{"x/y", "x\\y"}));
}

TEST(FileTree, LinksAreLeavesAndBudgetStopsTheWalk) {
    TempDir dir;
    testing::write_file(dir / "real/x.txt", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const auto nodes = tree(dir.path(), false);
    const auto* link = find(nodes, "link");
    ASSERT_NE(link, nullptr);
    // A link to a folder is a node of kind File and is not descended into, so real/x.txt does not
    // appear a second time under "link/".
    EXPECT_EQ(link->kind, FileTreeNodeKind::File);
    // The flat list leaves the link out altogether, since it is not a regular file.
    EXPECT_EQ(list_flat_files(dir.path(), process_environment).paths, (std::vector<std::string>{"real/x.txt"}));

    TempDir big;
    // 20 folders with 1,000 files each make 20,020 entries, well past both limits of 15,000.
    for (int d = 0; d < 20; ++d) {
        std::filesystem::create_directories(big / ("d" + std::to_string(d)));
        for (int f = 0; f < 1000; ++f) {
            const auto p = big / ("d" + std::to_string(d)) / ("f" + std::to_string(f));
            ::close(::creat(p.c_str(), 0644));
        }
    }
    testing::write_file(big / "top.txt", "");
    const auto all = flatten(tree(big.path(), false));
    EXPECT_EQ(all.size(), kTreeNodeBudget);
    // Folders come before files, and what they hold uses the budget up before the walk gets to
    // this file of the root.
    EXPECT_EQ(std::count(all.begin(), all.end(), "top.txt"), 0);
    EXPECT_EQ(list_flat_files(big.path(), process_environment).paths.size(), kFlatFileLimit);
}

// A listing cut at its limit says so; one that holds everything does not.
TEST(FileTree, ListingsSayWhetherALimitCutThem) {
    TempDir dir;
    for (int d = 0; d < 15; ++d) {
        std::filesystem::create_directories(dir / ("d" + std::to_string(d)));
        for (int f = 0; f < 1000; ++f)
            ::close(::creat((dir / ("d" + std::to_string(d)) / ("f" + std::to_string(f))).c_str(), 0644));
    }
    proto::fs::SearchReq req;
    req.query = "needle";
    struct Cut {
        bool tree, list, search;
    };
    // Runs all three listings against the folder as it is now. A listing that fails is reported
    // and counts as not cut.
    const auto cuts = [&] {
        auto tree = build_file_tree(dir.path(), false, {}, {}, process_environment);
        auto searched = search_workspace(dir.path(), req, process_environment);
        EXPECT_TRUE(tree && searched);
        return Cut{tree && tree->truncated, list_flat_files(dir.path(), process_environment).truncated,
                   searched && searched->candidates_truncated};
    };
    // Exactly as many files as the list and the search take; the tree also counts the 15 folders.
    auto at_limit = cuts();
    EXPECT_TRUE(at_limit.tree);
    EXPECT_FALSE(at_limit.list);
    EXPECT_FALSE(at_limit.search);
    EXPECT_EQ(list_flat_files(dir.path(), process_environment).paths.size(), kFlatFileLimit);

    // File number 15,001, which pushes the list and the search over their limit too.
    testing::write_file(dir / "zz.txt", "needle");
    auto past_limit = cuts();
    EXPECT_TRUE(past_limit.tree);
    EXPECT_TRUE(past_limit.list);
    EXPECT_TRUE(past_limit.search);

    // Leaves 13 folders with 13,000 files and zz.txt: 13,014 entries for the tree, 13,001 files
    // for the other two.
    std::filesystem::remove_all(dir / "d0");
    std::filesystem::remove_all(dir / "d1");
    auto within = cuts();
    EXPECT_FALSE(within.tree);
    EXPECT_FALSE(within.list);
    EXPECT_FALSE(within.search);
}

// Folders renamed back and forth, or exchanged with a link to a folder outside, while the tree is
// walked again and again: one gone by the time the walk opens it is left out, the rest is listed,
// and nothing outside is named.
TEST(FileTree, FoldersMovedMidWalkAreLeftOutAndTheRestListed) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool link;  // exchanged with a link rather than renamed
    };
    for (const Case c : {Case{"renamed back and forth", false}, Case{"exchanged with a link", true}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto root = tmp / "ws";
        testing::write_file(root / "keep/a.txt", "");
        testing::write_file(root / "z.txt", "");
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> moves{0};
        std::thread renamer;
        std::optional<testing::FolderSwapRace> race;
        if (c.link) {
            race.emplace(root, tmp / "outside");
            race->plant("x.txt", "", "");
            // Exists only outside and is planted before the racer starts. Its name in a listing
            // would show that the walk went through the link.
            testing::write_file(tmp / "outside/outside-only.txt", "");
            race->start();
        } else {
            for (int i = 0; i < 8; ++i) testing::write_file(root / ("m" + std::to_string(i)) / "f.txt", "");
            renamer = std::thread([&] {
                // Each round moves all eight folders one way, m0 to n0 and so on, and the next
                // round moves them back.
                for (bool there = false; !stop; there = !there) {
                    for (int i = 0; i < 8; ++i) {
                        const auto from = root / ((there ? "n" : "m") + std::to_string(i));
                        const auto to = root / ((there ? "m" : "n") + std::to_string(i));
                        if (::rename(from.c_str(), to.c_str()) == 0) ++moves;
                    }
                }
            });
        }
        std::uint64_t walks = 0, failed = 0;
        std::string first_failure;
        testing::run_for(2s, [&](std::uint64_t) {
            ++walks;
            auto listed = build_file_tree(root, false, {}, {}, process_environment);
            if (!listed) {
                // Failures are counted rather than asserted one by one, so a broken walk gives a
                // single report with the first message instead of one for every walk.
                if (failed++ == 0) first_failure = listed.error().message();
                return;
            }
            const auto paths = flatten(listed->nodes);
            // These two are not touched by the renamer or the racer, so every walk has to list
            // them, whatever happens to the folders beside them.
            EXPECT_NE(std::find(paths.begin(), paths.end(), "keep/a.txt"), paths.end());
            EXPECT_NE(std::find(paths.begin(), paths.end(), "z.txt"), paths.end());
            for (const auto& p : paths) EXPECT_EQ(p.find("outside-only"), std::string::npos) << p;
        });
        // Must come before the join, because the renamer loops until it sees the flag. Nothing
        // between its start and here may leave the test early: destroying a std::thread that is
        // still joinable ends the process.
        stop = true;
        if (renamer.joinable()) renamer.join();
        if (race) race->stop();
        EXPECT_EQ(failed, 0u) << "of " << walks << " walks; first: " << first_failure;
        // Shows that the walks really had moving folders to deal with; without enough moves the
        // checks above would prove nothing.
        EXPECT_GT(race ? race->swaps() : moves.load(), 1000u);
    }
}

TEST(FileTree, UnreadableFoldersFailTheTreeButNotTheList) {
    TempDir dir;
    testing::write_file(dir / "ok.txt", "");
    auto missing = build_file_tree(dir / "missing", false, {}, {}, process_environment);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_TRUE(list_flat_files(dir / "missing", process_environment).paths.empty());
    testing::write_file(dir / "locked/x.txt", "");
    // The child below runs as a user that does not own this folder. It must still be able to enter
    // and list it, so that "locked" is the only folder that refuses and ok.txt can be found.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    // Permissions do not stop root: the check runs in a child that gives up root first.
    auto check = [&]() -> int {
        // Results go back as numbers, because a gtest failure recorded in a forked child stays in
        // the child's memory. 1 means the tree did not fail with Forbidden, 2 that the list was
        // not exactly ok.txt.
        auto r = build_file_tree(dir.path(), false, {}, {}, process_environment);
        if (r.has_value() || r.error().kind() != ErrorKind::Forbidden) return 1;
        if (list_flat_files(dir.path(), process_environment).paths != std::vector<std::string>{"ok.txt"}) return 2;
        return 0;
    };
    int code;
    if (::geteuid() == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group has to go first, since after setuid the process no longer has the right to
            // change it. Leaving through _exit skips destructors and exit handlers, so the child
            // neither deletes the parent's temporary folder nor carries on with the test run.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(check());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // 3 means that root could not be given up, 4 that the child did not exit normally, for
        // instance because a signal killed it.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    } else {
        code = check();
    }
    // Done before the result is checked and before `dir` goes away: without access to "locked", a
    // user other than root could not delete the file in it.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace lurvik::fs_ops
