#include "fs_ops/file_tree.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "testing/fs_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using proto::fs::FileTreeNode;
using proto::fs::FileTreeNodeKind;
using proto::git::GitFileStatus;
using testing::TempDir;
using testing::write_text;

std::vector<FileTreeNode> tree(const std::filesystem::path& root, bool hidden, const StatusMap& s = {},
                               const UnreviewedHunkMap& u = {}) {
    auto r = build_file_tree(root, hidden, s, u);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : std::vector<FileTreeNode>{};
}

// "path" for files, "path/" for folders, "!" marking ignored ones, depth-first.
std::vector<std::string> flatten(const std::vector<FileTreeNode>& nodes) {
    std::vector<std::string> out;
    std::function<void(const std::vector<FileTreeNode>&)> rec = [&](const auto& list) {
        for (const auto& n : list) {
            out.push_back((n.ignored ? "!" : "") + n.path + (n.kind == FileTreeNodeKind::Directory ? "/" : ""));
            if (n.children) rec(*n.children);
        }
    };
    rec(nodes);
    return out;
}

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
    write_text(dir / "README.md", "");
    write_text(dir / "b.txt", "");
    write_text(dir / "readme", "");
    write_text(dir / "Readme", "");
    write_text(dir / "Éa", "");
    write_text(dir / "éb", "");
    write_text(dir / ".DS_Store", "");
    write_text(dir / ".git/HEAD", "");
    EXPECT_EQ(flatten(tree(dir.path(), true)),
              (std::vector<std::string>{"Assets/", "src/", "b.txt", "Readme", "readme", "README.md", "Éa", "éb"}));
}

TEST(FileTree, HiddenAndIgnoredEntries) {
    TempDir dir;
    write_text(dir / ".gitignore", "build/\n*.log\nnode_modules\n!keep.log\n");
    write_text(dir / ".git/info/exclude", "secret.txt\n");
    write_text(dir / ".env", "");
    write_text(dir / ".github/workflows/ci.yml", "");
    write_text(dir / "build/out/a.o", "");
    write_text(dir / "x.log", "");
    write_text(dir / "build/keep.log", "");
    write_text(dir / "secret.txt", "");
    write_text(dir / "node_modules/pkg/index.js", "");
    write_text(dir / "web/node_modules/m.js", "");
    write_text(dir / "target/debug/bin", "");  // a vendor name no rule covers is read in full
    write_text(dir / "sub/.gitignore", "nested.txt\n");
    write_text(dir / "sub/nested.txt", "");
    write_text(dir / "main.c", "");

    EXPECT_EQ(flatten(tree(dir.path(), false)),
              (std::vector<std::string>{"sub/", "sub/nested.txt", "target/", "target/debug/", "target/debug/bin",
                                        "web/", "main.c"}));
    EXPECT_EQ(flatten(tree(dir.path(), true)),
              (std::vector<std::string>{"!.github/", ".github/workflows/", ".github/workflows/ci.yml", "!build/",
                                        "!build/out/", "!build/out/a.o", "build/keep.log", "!node_modules/", "sub/",
                                        "!sub/.gitignore", "sub/nested.txt", "target/", "target/debug/",
                                        "target/debug/bin", "web/", "!web/node_modules/", "!.env", "!.gitignore",
                                        "main.c", "!secret.txt", "!x.log"}));
    const auto with_hidden = tree(dir.path(), true);
    const auto* nm = find(with_hidden, "node_modules");
    ASSERT_NE(nm, nullptr);
    ASSERT_TRUE(nm->children.has_value());
    EXPECT_TRUE(nm->children->empty());

    // The nested .gitignore rules the flat list but not the tree; a file named like a vendor
    // folder is not listed either.
    write_text(dir / "dist", "");
    EXPECT_EQ(list_flat_files(dir.path(), process_environment),
              (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore", "main.c", "sub/.gitignore"}));
}

TEST(FileTree, StatusAndUnreviewedCounts) {
    TempDir dir;
    write_text(dir / "src/a.rs", "");
    write_text(dir / "src/deep/b.rs", "");
    write_text(dir / "top.txt", "");
    const StatusMap statuses = {{"src/a.rs", GitFileStatus::Modified}, {"top.txt", GitFileStatus::Untracked}};
    const UnreviewedHunkMap hunks = {{"src/a.rs", 2}, {"src/deep/b.rs", 3}, {"src/gone.rs", 4}, {"srcx/c.rs", 7}};
    const auto nodes = tree(dir.path(), false, statuses, hunks);
    const auto* src = find(nodes, "src");
    const auto* deep = find(nodes, "src/deep");
    const auto* a = find(nodes, "src/a.rs");
    const auto* top = find(nodes, "top.txt");
    ASSERT_TRUE(src && deep && a && top);
    EXPECT_EQ(src->unreviewed_hunks, 9u);  // counts a file the tree does not list
    EXPECT_EQ(deep->unreviewed_hunks, 3u);
    EXPECT_FALSE(src->git_status.has_value());
    EXPECT_EQ(a->git_status, GitFileStatus::Modified);
    EXPECT_EQ(a->unreviewed_hunks, 2u);
    EXPECT_EQ(top->git_status, GitFileStatus::Untracked);
    EXPECT_EQ(top->unreviewed_hunks, 0u);
    EXPECT_FALSE(a->children.has_value());
}

TEST(FileTree, LinksAreLeavesAndBudgetStopsTheWalk) {
    TempDir dir;
    write_text(dir / "real/x.txt", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const auto nodes = tree(dir.path(), false);
    const auto* link = find(nodes, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->kind, FileTreeNodeKind::File);
    EXPECT_EQ(list_flat_files(dir.path(), process_environment), (std::vector<std::string>{"real/x.txt"}));

    TempDir big;
    for (int d = 0; d < 20; ++d) {
        std::filesystem::create_directories(big / ("d" + std::to_string(d)));
        for (int f = 0; f < 1000; ++f) {
            const auto p = big / ("d" + std::to_string(d)) / ("f" + std::to_string(f));
            ::close(::creat(p.c_str(), 0644));
        }
    }
    write_text(big / "top.txt", "");
    const auto all = flatten(tree(big.path(), false));
    EXPECT_EQ(all.size(), kTreeNodeBudget);
    EXPECT_EQ(std::count(all.begin(), all.end(), "top.txt"), 0);
    EXPECT_EQ(list_flat_files(big.path(), process_environment).size(), kFlatFileLimit);
}

TEST(FileTree, UnreadableFoldersFailTheTreeButNotTheList) {
    TempDir dir;
    write_text(dir / "ok.txt", "");
    auto missing = build_file_tree(dir / "missing", false, {}, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_TRUE(list_flat_files(dir / "missing", process_environment).empty());
    write_text(dir / "locked/x.txt", "");
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    // Permissions do not stop root: the check runs in a child that gives up root first.
    auto check = [&]() -> int {
        auto r = build_file_tree(dir.path(), false, {}, {});
        if (r.has_value() || r.error().kind() != ErrorKind::Forbidden) return 1;
        if (list_flat_files(dir.path(), process_environment) != std::vector<std::string>{"ok.txt"}) return 2;
        return 0;
    };
    int code;
    if (::geteuid() == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(check());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    } else {
        code = check();
    }
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace lurvik::fs_ops
