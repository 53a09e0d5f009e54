// Shallow clones against git: a commit the clone's `shallow` file lists is a root, in the
// graph, in a commit's detail and file diff, in the compare refs and in the ahead count.

#include <gtest/gtest.h>

#include <algorithm>

#include "git_graph/git_commit_detail.h"
#include "git_graph/git_graph.h"
#include "git_ops/git_ops.h"
#include "git_ops/refs/git_compare_refs.h"
#include "git_ops/repository/git_repo.h"
#include "testing/engine_test_support.h"
#include "testing/git_history_fixture.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace pg = proto::git;
using testing::lines_of;
using testing::run_shell;
using testing::sh;
using testing::TempDir;

// main: six commits (an edit, a rename, a deletion), side: two commits from the second, merged
// into main; every commit a minute after the one before.
void make_history(const fs::path& dir) {
    sh(dir,
       "git init -q -b main src && cd src && t=0 && c() { t=$((t+1)); "
       "GIT_COMMITTER_DATE=\"2020-01-01T00:$(printf %02d $t):00Z\" git commit -qm \"$1\"; } && "
       "seq 1 20 > a.txt && echo b > b.txt && mkdir d && echo y > d/y && git add -A && c one && "
       "echo 21 >> a.txt && git add -A && c two && "
       "git branch side && "
       "git mv b.txt b2.txt && c three && "
       "echo z > d/z && git rm -q d/y && c four && "
       "git checkout -q side && echo s > s.txt && git add s.txt && c side1 && echo s2 >> s.txt && git add s.txt && "
       "c side2 && git checkout -q main && "
       "GIT_COMMITTER_DATE=2020-01-01T00:30:00Z git merge -q --no-ff -m merge side && "
       "seq 5 25 > a.txt && git add -A && GIT_COMMITTER_DATE=2020-01-01T00:40:00Z git commit -qm six");
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// git's rows "status|old|path" for one commit, against its first parent or nothing.
std::vector<std::string> git_detail_rows(const fs::path& dir, const std::string& sha) {
    std::vector<std::string> rows;
    for (const auto& line :
         lines_of(sh(dir, "git show --name-status -M --diff-merges=first-parent --format= " + sha))) {
        if (line.empty()) continue;
        const auto parts = testing::split_lines(line, '\t');
        const char code = parts[0][0];
        const char* status = code == 'A' ? "Added" : code == 'D' ? "Deleted" : code == 'R' ? "Renamed" : "Modified";
        rows.push_back(std::string(status) + "|" + (parts.size() == 3 ? parts[1] : "") + "|" + parts.back());
    }
    std::ranges::sort(rows);
    return rows;
}

std::vector<std::string> our_detail_rows(const pg::CommitDetail& detail) {
    std::vector<std::string> rows;
    for (const auto& f : detail.files)
        rows.push_back(std::string(proto::EnumTraits<pg::GitFileStatus>::variants[static_cast<int>(f.status)].second) +
                       "|" + f.old_path.value_or("") + "|" + f.path);
    std::ranges::sort(rows);
    return rows;
}

TEST(ShallowHistory, BoundaryCommitsAreRootsAsInGit) {
    TempDir dir;
    make_history(dir.path());
    const std::vector<std::string> clones = {"--depth 1", "--depth 2", "--depth 3 --no-single-branch",
                                             "--depth 4 --no-single-branch"};
    for (const auto& how : clones) {
        SCOPED_TRACE(how);
        const fs::path clone = dir.path() / "clone";
        fs::remove_all(clone);
        sh(dir.path(), "git clone -q " + how + " \"file://$PWD/src\" clone");
        ASSERT_TRUE(fs::exists(clone / ".git" / "shallow"));

        // The graph: rows and their parents in git log's order.
        auto g = build_commit_graph(clone, kMaxGraphPageSize, 0);
        ASSERT_TRUE(g) << g.error().message();
        std::vector<std::string> ours;
        for (const auto& n : g->nodes) {
            std::string row = n.sha;
            for (const auto& p : n.parent_shas) row += " " + p;
            ours.push_back(row);
        }
        const auto git_log =
            lines_of(sh(clone, "git log --branches --remotes HEAD --topo-order --date-order --format='%H %P'"));
        std::vector<std::string> want;
        for (const auto& l : git_log) want.push_back(trimmed(l.ends_with(' ') ? l.substr(0, l.size() - 1) : l));
        EXPECT_EQ(ours, want);

        // Every commit's files as `git show` lists them; a boundary commit's as added whole.
        for (const auto& sha_line : lines_of(sh(clone, "git log --branches --remotes HEAD --format=%H"))) {
            const std::string sha = trimmed(sha_line);
            auto detail = commit_detail(clone, sha);
            ASSERT_TRUE(detail) << sha << ": " << detail.error().message();
            EXPECT_EQ(our_detail_rows(*detail), git_detail_rows(clone, sha)) << sha;
        }
        for (const auto& root_line : lines_of(testing::slurp(clone / ".git" / "shallow"))) {
            const std::string root = trimmed(root_line);
            for (const auto& path_line : lines_of(sh(clone, "git ls-tree -r --name-only " + root))) {
                const std::string path = trimmed(path_line);
                auto diff = file_diff({}, clone, path, DiffMode::Head, "", root);
                ASSERT_TRUE(diff) << root << " " << path << ": " << diff.error().message();
                EXPECT_EQ(diff->old_content, "") << path;
                EXPECT_EQ(diff->new_content, sh(clone, "git show " + root + ":" + path)) << path;
            }
        }

        // HEAD~1 is offered only where git resolves it.
        const auto refs = list_compare_refs(clone);
        ASSERT_TRUE(refs) << refs.error().message();
        const bool offered = std::ranges::any_of(*refs, [](const pg::GitRefOption& r) { return r.name == "HEAD~1"; });
        EXPECT_EQ(offered, run_shell(clone, "git rev-parse -q --verify HEAD~1").status == 0);

        // A commit of one's own on top: one ahead of the upstream, as git counts.
        sh(clone, "echo mine >> a.txt && git commit -qam mine");
        auto status = git_status(clone);
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(std::to_string(status->ahead), trimmed(sh(clone, "git rev-list --count @{u}..HEAD")));
        EXPECT_EQ(std::to_string(status->behind), trimmed(sh(clone, "git rev-list --count HEAD..@{u}")));
    }
}

// Two branches cloned one commit deep, the tip of one the parent of the other's: the parent is
// present, yet git takes the other tip for a root and resolves no revision past it.
TEST(ShallowHistory, NoRevisionStepsPastABoundaryCommitItsParentPresentOrNot) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main src && cd src && echo 1 > f && git add f && git commit -qm c1 && echo 2 > f && "
       "git commit -qam c2 && git branch side && echo 3 > f && git commit -qam c3 && cd .. && "
       "git clone -q --depth 1 --no-single-branch \"file://$PWD/src\" one && "
       "git clone -q --depth 2 \"file://$PWD/src\" two");
    struct Case {
        const char* clone;
        const char* revision;
    };
    for (const Case& c : {Case{"one", "HEAD~1"}, Case{"one", "HEAD^"}, Case{"one", "main^1~1"}, Case{"one", "HEAD~0"},
                          Case{"one", "origin/side"}, Case{"two", "HEAD~1"}, Case{"two", "HEAD~2"},
                          Case{"two", "HEAD^^"}, Case{"two", "HEAD^{tree}"}}) {
        SCOPED_TRACE(std::string(c.clone) + " " + c.revision);
        const fs::path clone = dir.path() / c.clone;
        auto repo = open_repo(clone);
        ASSERT_TRUE(repo);
        auto tree = resolve_baseline_tree(repo->get(), c.revision);
        const auto git = run_shell(clone, std::string("git rev-parse -q --verify '") + c.revision + "^{tree}'");
        EXPECT_EQ(tree.has_value(), git.status == 0) << (tree ? "" : tree.error().message());
        if (tree.has_value() != (git.status == 0)) continue;
        if (tree) {
            ASSERT_TRUE(*tree);
            EXPECT_EQ(oid_hex(git_tree_id(tree->value().get())) + "\n", git.out);
        } else {
            EXPECT_EQ(tree.error().kind(), ErrorKind::BadRequest);
        }
    }
}

}  // namespace
}  // namespace lurvik
