/*
 * Runs browse_host_directory on real folders below a temporary one, with environment variables
 * taken from a map. By default that map confines browsing to the test's home folder, so the
 * machine's own volumes stay out of the answers; the test for volumes removes that variable.
 * Answers hold canonical paths and are compared with paths built from the temporary folder, so
 * that folder's own path must contain no symbolic links.
 */
#include "host/host_browse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "testing/test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Keeps the order of the answer, so comparing the result checks the sorting too.
std::vector<std::string> names(const proto::fs::BrowseDirResp& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.push_back(e.name);
    return out;
}

// Joins label and kind, as in "Home=home", so that one comparison checks both together with the
// order of the rows.
std::vector<std::string> shortcut_labels(const proto::fs::BrowseDirResp& r) {
    std::vector<std::string> out;
    for (const auto& s : r.shortcuts) out.push_back(s.label + "=" + s.kind);
    return out;
}

class HostBrowse : public ::testing::Test {
protected:
    // Members are initialised in the order declared: `home` is built from `tmp`, and `vars` from
    // both, so these three must stay in this order.
    TempDir tmp;
    fs::path home = tmp / "home";
    std::map<std::string, std::string> vars{{"LURVIK_BROWSE_HOME", home.string()},
                                            {"LURVIK_T3_DIR", (tmp / "t3").string()}};
    WorkspaceRoots no_workspaces;

    // Returns the result as it is, for tests that expect an error. `vars` is read anew on each
    // call, so a test can change it first.
    Result<proto::fs::BrowseDirResp> browse(std::optional<std::string> path, bool hidden = false,
                                            const WorkspaceRoots* roots = nullptr, BrowseOptions options = {}) {
        return browse_host_directory(FixedEnvironment(vars), roots ? *roots : no_workspaces, path, hidden, options);
    }

    // Only the home folder is made. The T3 folder named in `vars` does not exist until a test
    // creates it, so it gives no shortcut before that.
    void SetUp() override { fs::create_directories(home); }

    // For tests that expect success. A failure is recorded with its message and an empty answer
    // returned, since ASSERT macros cannot be used in a function that returns a value.
    proto::fs::BrowseDirResp ok(std::optional<std::string> path, bool hidden = false,
                                const WorkspaceRoots* roots = nullptr, BrowseOptions options = {}) {
        auto r = browse(path, hidden, roots, options);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        return r ? *r : proto::fs::BrowseDirResp{};
    }
};

TEST_F(HostBrowse, HomeSpellingsAllListTheHomeFolder) {
    fs::create_directories(home / "src" / "inner");
    // No path, an empty one, only blanks, and a tilde between blanks.
    for (std::optional<std::string> p : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("   "), std::optional<std::string>(" ~ ")}) {
        auto r = ok(p);
        EXPECT_EQ(r.current_path, home.string());
        EXPECT_EQ(r.home_path, home.string());
        EXPECT_EQ(r.parent_path, tmp.path().string());
        EXPECT_EQ(names(r), std::vector<std::string>{"src"});
    }
    auto r = ok("~/src");
    EXPECT_EQ(r.current_path, (home / "src").string());
    EXPECT_EQ(names(r), std::vector<std::string>{"inner"});
}

TEST_F(HostBrowse, ErrorsNameThePathAfterExpansion) {
    testing::write_file(home / "file.txt", "x");
    auto missing = browse("~/nope");
    ASSERT_FALSE(missing.has_value());
    // The message holds the full path below the home folder, not the "~/nope" that was asked for.
    EXPECT_EQ(missing.error(), DaemonError::not_found("directory not found: " + (home / "nope").string()));
    auto file = browse((home / "file.txt").string());
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), DaemonError::bad_request("not a directory: " + (home / "file.txt").string()));
}

TEST_F(HostBrowse, UnreadableFolderFailsWithItsSystemError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    fs::create_directories(home / "locked");
    // The folder can still be found and resolved through its parent, so the request gets past the
    // checks and fails only when the names are read.
    fs::permissions(home / "locked", fs::perms::none);
    auto r = browse("~/locked");
    // Restored before the assertion, which leaves the test on failure and would otherwise leave a
    // locked folder for the clean-up.
    fs::permissions(home / "locked", fs::perms::owner_all);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Forbidden);
}

// The parent is left unset, not given as "/" again, so going up ends here.
TEST_F(HostBrowse, RootHasNoParent) {
    auto r = ok("/");
    EXPECT_EQ(r.current_path, "/");
    EXPECT_FALSE(r.parent_path);
}

TEST_F(HostBrowse, SortsCaseInsensitivelyAndHidesDotNamesUnlessAsked) {
    fs::path d = home / "d";
    for (const char* n : {"b", "A", ".git", "Zeta", "\xc3\x89t\xc3\xa9", "alpha"}) fs::create_directories(d / n);
    testing::write_file(d / "c", "file");
    // Compared as lower-case bytes: "a" comes before "alpha", and the accented name, starting with
    // byte C3, comes after "zeta", whose first byte is 7A. The plain file "c" is absent.
    EXPECT_EQ(names(ok("~/d")), (std::vector<std::string>{"A", "alpha", "b", "Zeta", "\xc3\x89t\xc3\xa9"}));
    EXPECT_EQ(names(ok("~/d", true)),
              (std::vector<std::string>{".git", "A", "alpha", "b", "Zeta", "\xc3\x89t\xc3\xa9"}));
}

TEST_F(HostBrowse, GitMarkersLinksAndWorkspaces) {
    fs::path d = home / "d";
    fs::create_directories(d / "repo" / ".git");
    testing::write_file(d / "worktree" / ".git", "gitdir: /elsewhere\n");
    fs::create_directories(d / "plain");
    fs::create_directories(tmp / "target");
    fs::create_directory_symlink(tmp / "target", d / "link");
    fs::create_symlink(tmp / "gone", d / "broken");
    testing::write_file(tmp / "file", "x");
    fs::create_symlink(tmp / "file", d / "filelink");
    // Registered through a symbolic link: still found, both sides are canonical.
    fs::create_directory_symlink(d / "plain", tmp / "plain-alias");
    // The second workspace points to a folder that does not exist; it must not disturb the lookup
    // of the first.
    WorkspaceRoots roots({{"ws-plain", tmp / "plain-alias"}, {"ws-gone", tmp / "vanished"}});

    auto r = ok("~/d", false, &roots);
    // The broken link and the link to a file are left out. This order also fixes the indexes used
    // below.
    ASSERT_EQ(names(r), (std::vector<std::string>{"link", "plain", "repo", "worktree"}));
    // A link is listed under its own name but with the path of its target.
    EXPECT_EQ(r.entries[0].path, (tmp / "target").string());
    EXPECT_FALSE(r.entries[0].is_git_repo);
    EXPECT_EQ(r.entries[1].registered_workspace_id, "ws-plain");
    EXPECT_FALSE(r.entries[1].is_git_repo);
    EXPECT_TRUE(r.entries[2].is_git_repo);
    EXPECT_FALSE(r.entries[2].registered_workspace_id);
    EXPECT_TRUE(r.entries[3].is_git_repo);
}

// A path that is not UTF-8 reaches the client with a replacement character, which names
// another folder: such a folder is marked as not openable, saying why; a link with such a
// name to a folder with a UTF-8 path can still be opened by that path.
TEST_F(HostBrowse, FoldersWhosePathIsNotUtf8AreMarkedNotOpenable) {
    fs::path d = home / "d";
    // The byte FF occurs in no valid UTF-8 text. In the answer it becomes the replacement
    // character, bytes EF BF BD.
    fs::create_directories(d / "bad\xff" / ".git");
    fs::create_directories(d / "good");
    fs::create_directory_symlink(d / "good", d / "alias\xfe");
    auto r = ok("~/d");
    ASSERT_EQ(names(r), (std::vector<std::string>{"alias\xef\xbf\xbd", "bad\xef\xbf\xbd", "good"}));
    EXPECT_EQ(r.entries[0].path, (d / "good").string());
    EXPECT_FALSE(r.entries[0].unopenable_reason);
    EXPECT_EQ(r.entries[1].path, (d / "bad\xef\xbf\xbd").string());
    // The marker is looked up by the real path, so it is found although the path as text names
    // another folder.
    EXPECT_TRUE(r.entries[1].is_git_repo);
    EXPECT_EQ(r.entries[1].unopenable_reason,
              "the path " + (d / "bad\xef\xbf\xbd").string() + " is not valid UTF-8, which the page cannot use");
    EXPECT_FALSE(r.entries[2].unopenable_reason);
}

TEST_F(HostBrowse, KeepsTheFirst500FoldersOfTheListing) {
    fs::path d = home / "many";
    for (int i = 0; i < 600; ++i) fs::create_directories(d / ("f" + std::to_string(i)));
    // These files must not use up places in the limit.
    for (int i = 0; i < 50; ++i) testing::write_file(d / ("file" + std::to_string(i)), "");
    auto r = ok("~/many");
    EXPECT_EQ(r.entries.size(), kBrowseEntryLimit);
    // Which 500 of the 600 folders are kept depends on the order the system lists them in, so only
    // their number and sorting are checked. The names are distinct and already lower case, so
    // comparing them directly matches the sort key.
    for (std::size_t i = 1; i < r.entries.size(); ++i) EXPECT_LT(r.entries[i - 1].name, r.entries[i].name);
}

TEST_F(HostBrowse, ShortcutsExistingOnceAndNoVolumesWhenConfined) {
    fs::create_directories(home / "Developer");
    // "projects" is offered before "Developer" and resolves to the same folder, so there is one
    // row, with the label "projects" and the path of Developer.
    fs::create_directory_symlink(home / "Developer", home / "projects");
    fs::create_directories(home / "Documents");
    fs::create_directories(tmp / "t3" / "worktrees");
    fs::create_directories(tmp / "Volumes" / "Backup" / "projects");
    // The volumes folder exists and holds a volume, so the missing rows below are due to the
    // confined home alone.
    auto r = ok(std::nullopt, false, nullptr, BrowseOptions{tmp / "Volumes"});
    EXPECT_EQ(shortcut_labels(r),
              (std::vector<std::string>{"Home=home", "projects=projects", "Documents=projects", "T3 Worktrees=t3"}));
    EXPECT_EQ(r.shortcuts[1].path, (home / "Developer").string());
    EXPECT_EQ(r.shortcuts[3].path, (tmp / "t3" / "worktrees").string());
}

TEST_F(HostBrowse, VolumesOfferedWithTheirProjectsFolders) {
    // Without this variable the volumes are offered, and the home folder is given through HOME
    // instead.
    vars.erase("LURVIK_BROWSE_HOME");
    vars["HOME"] = home.string();
    fs::path volumes = tmp / "Volumes";
    fs::create_directories(volumes / "Backup" / "projects");
    fs::create_directories(volumes / "Macintosh HD" / "projects");
    fs::create_directories(volumes / ".timemachine");
    fs::create_directories(volumes / "Bare");
    testing::write_file(volumes / "notafolder", "");
    auto r = ok(std::nullopt, false, nullptr, BrowseOptions{volumes});
    auto labels = shortcut_labels(r);
    ASSERT_EQ(labels.front(), "Home=home");
    std::vector<std::string> rest(labels.begin() + 1, labels.end());
    std::sort(rest.begin(), rest.end());  // volumes come in listing order
    // "Backup/projects" sorts before "Backup=volume" because "/" is a lower byte than "=". "Bare"
    // has no projects folder and gives one row; the hidden folder, "Macintosh HD" and the plain
    // file give none.
    EXPECT_EQ(rest, (std::vector<std::string>{"Backup/projects=projects", "Backup=volume", "Bare=volume"}));
    auto backup = std::find_if(r.shortcuts.begin(), r.shortcuts.end(), [](auto& s) { return s.label == "Backup"; });
    ASSERT_NE(backup, r.shortcuts.end());
    // Only the copied labels were sorted. In the answer itself a volume is directly followed by
    // its projects folder.
    EXPECT_EQ(std::next(backup)->label, "Backup/projects");
    EXPECT_EQ(std::next(backup)->path, (volumes / "Backup" / "projects").string());
}

}  // namespace
}  // namespace lurvik
