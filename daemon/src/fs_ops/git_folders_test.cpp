// A repository's git folder under another name than ".git" (git init --separate-git-dir), and
// the common folder of a linked worktree, lying in the workspace: no path reaches into them,
// read or changed, also through a link; the tree, the file list and the search pass them over as
// they pass over ".git". A folder merely named alike is the workspace's.
#include "fs_ops/git_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_ops/confined_entry.h"
#include "fs_ops/file_search.h"
#include "fs_ops/file_tree.h"
#include "os/environment.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

const ProcessEnvironment environment;

struct Shape {
    const char* name;
    const char* script;  // in the test's folder; the workspace is "ws"
    const char* git;     // the git folder's name in the workspace
};

const Shape kShapes[] = {
    {"separate git folder",
     "git init -q -b main --separate-git-dir=\"$PWD/ws/meta\" ws && cd ws && echo a > a.txt && mkdir metadata && "
     "echo m > metadata/x && ln -s meta lm && git add -A && git -c user.name=a -c user.email=b commit -qm a",
     "meta"},
    {"linked worktree's common folder",
     "t=$PWD && git init -q -b main --separate-git-dir=\"$t/gd\" main && cd main && echo a > a.txt && "
     "git add -A && git -c user.name=a -c user.email=b commit -qm a && git worktree add -q \"$t/ws\" && "
     "mv \"$t/gd\" \"$t/ws/meta\" && echo \"gitdir: $t/ws/meta\" > .git && "
     "(git worktree repair \"$t/ws\" 2>/dev/null; true) && cd \"$t/ws\" && mkdir metadata && echo m > metadata/x && "
     "ln -s meta lm",
     "meta"},
};

TEST(GitFolders, NoPathReachesIntoTheRepositorysGitFolderWhateverItsName) {
    struct Path {
        const char* text;
        EntryUse use;
        bool refused;
    };
    const std::vector<Path> paths{
        {"meta/HEAD", EntryUse::Existing, true},
        {"meta/config", EntryUse::Target, true},
        {"meta/hooks/commit-msg", EntryUse::Target, true},
        {"meta", EntryUse::Itself, true},
        {"meta/", EntryUse::Itself, true},
        {"./meta/objects", EntryUse::Itself, true},
        {"lm/config", EntryUse::Existing, true},
        {"lm/hooks/pre-commit", EntryUse::Target, true},
        {"a.txt", EntryUse::Existing, false},
        {"metadata/x", EntryUse::Itself, false},
        {"metadata/y", EntryUse::Target, false},
        // The link itself is the workspace's, wherever it leads.
        {"lm", EntryUse::Itself, false},
    };
    for (const auto& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        TempDir dir;
        sh(dir.path(), shape.script);
        const fs::path ws = dir.path() / "ws";
        ASSERT_TRUE(fs::is_directory(ws / shape.git));
        for (const auto& p : paths) {
            SCOPED_TRACE(p.text);
            auto entry = confine_entry(ws, p.text, p.use);
            if (p.refused) {
                ASSERT_FALSE(entry);
                EXPECT_EQ(entry.error().kind(), ErrorKind::Forbidden);
                EXPECT_EQ(entry.error().message(),
                          std::string("the repository's git folder is not a workspace file: ") + p.text);
            } else {
                EXPECT_TRUE(entry) << entry.error().message();
            }
        }

        // Passed over by every walk, as ".git" is.
        auto tree = build_file_tree(ws, /*include_hidden=*/true, {}, {}, environment);
        ASSERT_TRUE(tree);
        std::vector<std::string> top;
        for (const auto& node : tree->nodes) top.push_back(node.path);
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"a.txt", "lm", "metadata"}));
        auto flat = list_flat_files(ws, environment);
        std::sort(flat.paths.begin(), flat.paths.end());
        EXPECT_EQ(flat.paths, (std::vector<std::string>{"a.txt", "metadata/x"}));
        proto::fs::SearchReq search;
        search.query = "main";  // in meta/HEAD ("ref: refs/heads/main")
        search.include_hidden = true;
        auto found = search_workspace(ws, search, environment);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->found.files.size(), 0u);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
