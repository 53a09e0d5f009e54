/*
 * Runs registration and enrichment against a real store and real folders, with git repositories
 * made by shell commands in a temporary directory. Each test gets its own directory and store from
 * the fixture, so the workspace lists start empty and can be checked exactly. The refusal tests
 * compare error texts and, for bare repositories and paths that are not UTF-8, also check that
 * nothing was stored.
 */
#include "workspace/workspace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fs_ops/safe_path.h"
#include "review_overview/review_overview.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::move(*ReviewStore::open(tmp.path() / "data/state.db", std::make_shared<SystemWallClock>()));
    }
    // Declared before the store, so it is destroyed after it: the fixture lets go of the database
    // before its directory object ends.
    TempDir tmp;
    std::shared_ptr<ReviewStore> store;
};

TEST_F(WorkspaceTest, RegistersCanonicalFolderUnderAnySpelling) {
    const fs::path real = tmp.path() / "proj";
    fs::create_directories(real);
    fs::create_directory_symlink(real, tmp.path() / "link");
    auto a = register_workspace(*store, real.string());
    ASSERT_TRUE(a.has_value()) << a.error().debug_string();
    EXPECT_EQ(a->root_path, real);
    EXPECT_EQ(a->name, "proj");
    // Trimming removes the blanks and the tab, and realpath resolves the trailing slash, the link
    // and the "/./", so all four spellings reach the store as the same path.
    for (const std::string& spelling :
         {real.string() + "/", "  " + real.string() + "\t", (tmp.path() / "link").string(), real.string() + "/./"}) {
        SCOPED_TRACE(spelling);
        auto again = register_workspace(*store, spelling);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->id, a->id);
        EXPECT_EQ(again->root_path, real);
    }
    // Five registrations in total, the first and four respellings, leave one row.
    EXPECT_EQ(store->list_workspaces()->size(), 1u);
    // Paths resolved in the workspace start with the canonical folder.
    testing::write_file(real / "f.txt", "x");
    EXPECT_EQ(*fs_ops::resolve_safe_path(store->get_workspace(a->id)->root_path, "f.txt", true), real / "f.txt");
}

TEST_F(WorkspaceTest, RefusesABareRepositorySayingSo) {
    // The empty commit makes main exist, so that the bare clone has a branch for the worktree to
    // check out. With -C the path ../linked is taken from bare.git, which puts the worktree beside
    // it in the temporary directory.
    sh(tmp.path(),
       "git init -q -b main src && cd src && git commit -q --allow-empty -m one && cd .. && "
       "git clone -q --bare src bare.git && git -C bare.git worktree add -q ../linked main");
    // The second folder lies inside the repository, yet the message must still name bare.git, the
    // git folder that holds it.
    for (const fs::path& bare : {tmp.path() / "bare.git", tmp.path() / "bare.git" / "refs"}) {
        SCOPED_TRACE(bare);
        auto r = register_workspace(*store, bare.string());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), DaemonError::bad_request(fmt::format(
                                 "{} is in a bare repository ({}), which has no working tree: register one of its "
                                 "worktrees instead",
                                 bare.string(), (tmp.path() / "bare.git").string())));
    }
    EXPECT_TRUE(store->list_workspaces()->empty());
    // Its linked worktree has one.
    auto linked = register_workspace(*store, (tmp.path() / "linked").string());
    EXPECT_TRUE(linked.has_value()) << linked.error().message();
}

// A folder whose real path is not UTF-8 (reached through a link with a UTF-8 name) is refused
// naming why, never registered under a name the routes cannot find again.
TEST_F(WorkspaceTest, RefusesAFolderWhosePathIsNotUtf8) {
    // In UTF-8 the byte 0xE9 opens a three-byte sequence; here the name ends after it, so the path
    // is invalid.
    const fs::path odd = tmp.path() / "caf\xe9";
    fs::create_directories(odd / "sub");
    fs::create_directory_symlink(odd, tmp.path() / "link");
    fs::create_directory_symlink(odd / "sub", tmp.path() / "link-sub");
    // Each of these spellings is valid UTF-8 itself; only the path that realpath returns has the
    // bad byte. This shows that the check is made on the resolved path, also when the odd folder
    // is a parent of the one registered.
    for (const fs::path& via : {tmp.path() / "link", tmp.path() / "link-sub", tmp.path() / "link" / "sub"}) {
        SCOPED_TRACE(via);
        auto r = register_workspace(*store, via.string());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
        EXPECT_TRUE(r.error().message().starts_with(via.string() + " is the folder ")) << r.error().message();
        EXPECT_NE(r.error().message().find("not UTF-8"), std::string::npos) << r.error().message();
    }
    EXPECT_TRUE(store->list_workspaces()->empty());
}

TEST_F(WorkspaceTest, RefusesMissingPathsAndFiles) {
    testing::write_file(tmp.path() / "file.txt", "x");
    // The message quotes the text as given, blanks included, although the lookup uses the trimmed
    // one. Three blanks trim to nothing and are refused without asking the file system.
    for (const std::string& bad : {" " + (tmp.path() / "nope").string() + " ", std::string("   ")}) {
        auto r = register_workspace(*store, bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), DaemonError::bad_request("directory does not exist: " + bad));
    }
    // An existing file is named for what it is.
    const std::string file = (tmp.path() / "file.txt").string();
    auto r = register_workspace(*store, file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), DaemonError::bad_request("not a directory: " + file));
}

TEST_F(WorkspaceTest, EnrichesWithRepositoryFactsAndCounts) {
    const fs::path plain = tmp.path() / "plain";
    fs::create_directories(plain);
    auto p = register_workspace(*store, plain.string());
    // Without a repository the count is a plain 0, not an absent value, which would mean that it
    // could not be read.
    auto info = enrich_workspace(*store, *p);
    EXPECT_FALSE(info.is_git_repo);
    EXPECT_EQ(info.current_branch, std::nullopt);
    EXPECT_EQ(info.changed_files, 0u);
    EXPECT_EQ(info.id, p->id);
    EXPECT_EQ(info.root_path, plain.string());

    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo);
    // After the commit a.txt and b.txt are modified and c.txt is untracked, which makes the three
    // changed files expected below.
    sh(repo,
       "git init -q -b dev . && echo a > a.txt && echo b > b.txt && git add -A && git commit -qm one && "
       "echo A >> a.txt && echo B >> b.txt && echo c > c.txt");
    auto r = register_workspace(*store, repo.string());
    info = enrich_workspace(*store, *r);
    EXPECT_TRUE(info.is_git_repo);
    EXPECT_EQ(info.current_branch, std::optional<std::string>("dev"));
    EXPECT_EQ(info.changed_files, 3u);
    EXPECT_EQ(info.unreviewed_files, 3u);
    EXPECT_EQ(info.last_opened_ms, r->last_opened_ms);
    // Marking every hunk of one file leaves two unreviewed files.
    const auto before = compute_review_overview(*store, r->id, repo, "HEAD");
    // The hashes taken next are used to mark a.txt, so the first file has to be that one.
    ASSERT_EQ(before->files[0].path, "a.txt");
    const auto hashes = before->files[0].hunk_hashes;
    // The callback returns the hashes of a.txt for whatever path it is asked about, which is
    // enough because the mark names no other file.
    ASSERT_TRUE(
        store->apply_mark_reviewed(r->id, {"HEAD", {{"a.txt", {}}}, true}, [&](const std::string&) { return hashes; }));
    info = enrich_workspace(*store, *r);
    // A review mark does not touch the working tree: the status still lists 3 files, while the
    // unreviewed ones fall from 3 to 2.
    EXPECT_EQ(info.changed_files, 3u);
    EXPECT_EQ(info.unreviewed_files, 2u);
}

}  // namespace
}  // namespace lurvik
