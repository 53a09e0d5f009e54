/*
 * Runs discovery against a real SQLite file and real folders under a temporary directory.
 * T3Database writes the rows, while the T3Discovery fixture makes folders and worktrees of chosen
 * ages and records each branch lookup. Most tests reduce the result to short strings through
 * summary, so that order, source and name are checked together. Other cases cover the limits,
 * links, a locked database and unusable database files.
 */
#include "host/t3_discovery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "testing/test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using proto::DiscoveredProjectSource;

class T3Database {
public:
    // Most columns have no declared type, so SQLite stores each literal as it was given: 7 stays
    // an integer, and updated_at sorts as a number. The extra column shows that columns the query
    // does not name do no harm.
    explicit T3Database(const fs::path& file) {
        fs::create_directories(file.parent_path());
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        exec(
            "CREATE TABLE projection_projects (id INTEGER PRIMARY KEY, title, workspace_root, deleted_at, "
            "archived_at, pinned_at, updated_at, extra TEXT)");
    }
    ~T3Database() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    // Values are SQL literals ("NULL", "'text'", "5").
    void add(const std::string& title, const std::string& root, const std::string& updated,
             const std::string& pinned = "NULL", const std::string& deleted = "NULL",
             const std::string& archived = "NULL") {
        exec(
            "INSERT INTO projection_projects (title, workspace_root, deleted_at, archived_at, pinned_at, updated_at) VALUES (" +
            title + ", " + root + ", " + deleted + ", " + archived + ", " + pinned + ", " + updated + ")");
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Turns each record into "P:name" for a project or "W:parent/name" for a worktree.
std::vector<std::string> summary(const std::vector<proto::DiscoveredProject>& list) {
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(std::string(p.source == DiscoveredProjectSource::T3Project ? "P:" : "W:") +
                      (p.parent_project ? *p.parent_project + "/" : "") + p.name);
    return out;
}

void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

class T3Discovery : public ::testing::Test {
protected:
    TempDir tmp;
    // Members are initialised in this order: t3 needs tmp, and environment needs t3. The folder
    // itself is not created here, which the first test relies on.
    fs::path t3 = tmp / "t3";
    FixedEnvironment environment{{{"LURVIK_T3_DIR", t3.string()}}};
    WorkspaceRoots no_workspaces;
    // Filled by branch below, so a test can check which folders were asked about and in what
    // order.
    std::vector<fs::path> branch_calls;
    BranchLookup branch = [this](const fs::path& p) -> std::optional<std::string> {
        branch_calls.push_back(p);
        if (fs::exists(p / ".git")) return "main";
        return std::nullopt;
    };

    fs::path folder(const std::string& rel) {
        fs::create_directories(tmp / rel);
        return tmp / rel;
    }
    fs::path worktree(const std::string& project, const std::string& name, int seconds_ago) {
        fs::path p = t3 / "worktrees" / project / name;
        testing::write_file(p / ".git", "gitdir: /x\n");
        // Must come after writing .git, because adding an entry to a folder updates the folder's
        // own modification time.
        set_mtime(p, seconds_ago);
        return p;
    }
    fs::path database() const { return t3 / "userdata" / "statev2.sqlite"; }
};

TEST_F(T3Discovery, NoT3FolderGivesNothingAndCreatesNothing) {
    EXPECT_TRUE(discover_host_projects(environment, no_workspaces, branch).empty());
    // Opening the database must not create it or its parent folders.
    EXPECT_FALSE(fs::exists(t3));
    fs::create_directories(database());  // a folder where the database should be
    // names_regular_file turns the folder away, and the missing worktrees folder adds nothing.
    EXPECT_TRUE(discover_host_projects(environment, no_workspaces, branch).empty());
}

TEST_F(T3Discovery, ProjectRowsFilteredOrderedAndNamed) {
    T3Database db(database());
    fs::path alpha = folder("code/alpha");
    fs::create_directories(alpha / ".git");
    // Blanks around both title and path are trimmed; without that the folder would not be found.
    db.add("'  Alpha  '", "'  " + alpha.string() + "  '", "1");
    db.add("'   '", quoted(folder("code/untitled")), "5");
    db.add("NULL", quoted(folder("code/null-title")), "9");
    // An integer title is refused just as NULL is, although both rows would sort near the top.
    db.add("7", quoted(folder("code/int-title")), "9");
    db.add("'Deleted'", quoted(folder("code/deleted")), "9", "NULL", "'2024'");
    db.add("'Archived'", quoted(folder("code/archived")), "9", "NULL", "NULL", "'2024'");
    db.add("'Pinned old'", quoted(folder("code/pinned")), "0", "'2020'");
    db.add("'Gone'", quoted(tmp / "code/missing"), "8");
    // The link resolves to alpha, which the row with updated_at 1 has already offered by the time
    // this one, with 0, is read.
    fs::create_directory_symlink(alpha, tmp / "alpha-link");
    db.add("'Alias'", quoted(tmp / "alpha-link"), "0");  // same folder as Alpha, later in order
    db.add("'Recent'", quoted(folder("code/recent")), "7");

    auto list = discover_host_projects(environment, no_workspaces, branch);
    // The pinned row leads despite its updated_at of 0; the rest follow in the order 7, 5, 1.
    EXPECT_EQ(summary(list), (std::vector<std::string>{"P:Pinned old", "P:Recent", "P:untitled", "P:Alpha"}));
    const auto& a = list.back();
    EXPECT_EQ(a.root_path, alpha.string());
    EXPECT_EQ(a.current_branch, "main");
    EXPECT_FALSE(a.parent_project);
    EXPECT_FALSE(a.registered_workspace_id);
    // The time comes from the folder on disk, not from the row's updated_at, which is 1 here.
    EXPECT_EQ(a.updated_at_ms, dir_modified_ms(alpha));
    EXPECT_GT(a.updated_at_ms, 0);
    EXPECT_FALSE(list[0].current_branch);
}

TEST_F(T3Discovery, OnlyTheFirst60RowsAreRead) {
    T3Database db(database());
    // One transaction saves a commit per row, and it has to be committed before discovery reads.
    db.exec("BEGIN");
    // The multiples of 6 from 0 to 54 are the ten missing ones. The times fall from 1000 to 941,
    // so the extra row with 1 sorts last, as number 61.
    for (int i = 0; i < 60; ++i)  // rows 1..60: ten of them name missing folders
        db.add("'p" + std::to_string(i) + "'",
               quoted(i % 6 == 0 ? tmp / ("missing" + std::to_string(i)) : folder("p" + std::to_string(i))),
               std::to_string(1000 - i));
    db.add("'sixty-first'", quoted(folder("late")), "1");
    db.exec("COMMIT");
    auto list = discover_host_projects(environment, no_workspaces, branch);
    // 60 rows read less 10 missing folders leaves 50; the existing folder "late" does not fill a
    // gap.
    EXPECT_EQ(list.size(), 50u);
    for (const auto& p : list) EXPECT_NE(p.name, "sixty-first");
}

TEST_F(T3Discovery, WorktreesNewestFirstSkippingHiddenAndNonRepositories) {
    worktree("shop", "feature-a", 300);
    worktree("shop", "feature-b", 100);
    worktree("blog", "draft", 200);
    // The hidden entries and no-git are newer than the valid worktrees, so they would head the
    // list if they were not skipped.
    worktree(".hidden-project", "x", 10);
    worktree("shop", ".hidden-worktree", 10);
    fs::create_directories(t3 / "worktrees" / "shop" / "no-git");
    set_mtime(t3 / "worktrees" / "shop" / "no-git", 5);
    testing::write_file(t3 / "worktrees" / "stray-file", "");
    auto list = discover_host_projects(environment, no_workspaces, branch);
    // The ages 100, 200 and 300 seconds set the order, mixing the two projects instead of grouping
    // by parent.
    EXPECT_EQ(summary(list), (std::vector<std::string>{"W:shop/feature-b", "W:blog/draft", "W:shop/feature-a"}));
    EXPECT_EQ(list[0].source, DiscoveredProjectSource::T3Worktree);
    EXPECT_EQ(list[0].current_branch, "main");
    EXPECT_EQ(list[0].root_path, (t3 / "worktrees" / "shop" / "feature-b").string());
}

TEST_F(T3Discovery, FortyNewestWorktreesAndDuplicatesStillCount) {
    fs::path newest;
    for (int i = 0; i < 50; ++i) {
        // Ages run from 1000 s for wt0 down to 510 s for wt49, so the 40 newest are wt49 to wt10.
        fs::path p = worktree("proj", "wt" + std::to_string(i), 1000 - i * 10);
        if (i == 49) newest = p;
    }
    auto list = discover_host_projects(environment, no_workspaces, branch);
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().name, "wt49");
    EXPECT_EQ(list.back().name, "wt10");

    T3Database db(database());
    db.add("'Newest as project'", quoted(newest), "1");
    list = discover_host_projects(environment, no_workspaces, branch);
    // wt49 is now taken by the project but still fills one of the 40 places, so the worktrees run
    // from wt48 to wt10 and wt9 is not brought in.
    ASSERT_EQ(list.size(), 40u);  // the project plus 39 worktrees
    EXPECT_EQ(list.front().name, "Newest as project");
    EXPECT_EQ(list[1].name, "wt48");
    EXPECT_EQ(list.back().name, "wt10");
}

TEST_F(T3Discovery, RegisteredWorkspacesAreMarked) {
    fs::path wt = worktree("shop", "feature", 10);
    fs::path project = folder("code/site");
    T3Database db(database());
    db.add("'Site'", quoted(project), "1");
    fs::create_directory_symlink(wt, tmp / "wt-alias");
    // The second workspace is registered through a link, yet it must be matched to the real
    // worktree folder.
    WorkspaceRoots roots({{"ws-site", project}, {"ws-wt", tmp / "wt-alias"}});
    auto list = discover_host_projects(environment, roots, branch);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].registered_workspace_id, "ws-site");
    EXPECT_EQ(list[1].registered_workspace_id, "ws-wt");
    // One lookup for each record, with the resolved path, the project before the worktree.
    EXPECT_EQ(branch_calls, (std::vector<fs::path>{project, wt}));
}

TEST_F(T3Discovery, LockedDatabaseWaitsBrieflyAndYieldsNoProjects) {
    T3Database db(database());
    db.add("'Site'", quoted(folder("code/site")), "1");
    worktree("shop", "feature", 10);
    // An exclusive transaction keeps other connections from reading, so discovery's own connection
    // runs into its busy timeout.
    db.exec("BEGIN EXCLUSIVE");
    auto start = std::chrono::steady_clock::now();
    auto list = discover_host_projects(environment, no_workspaces, branch);
    auto waited = std::chrono::steady_clock::now() - start;
    db.exec("COMMIT");
    EXPECT_EQ(summary(list), std::vector<std::string>{"W:shop/feature"});
    // The bounds are loose around the 150 ms timeout: at least 100 ms shows that it waited, and
    // under 3 s that it gave up.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // With the lock gone the same call finds the project, so the lock alone had hidden it.
    EXPECT_EQ(summary(discover_host_projects(environment, no_workspaces, branch)),
              (std::vector<std::string>{"P:Site", "W:shop/feature"}));
}

TEST_F(T3Discovery, WrongSchemaYieldsNoProjects) {
    fs::create_directories(database().parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &raw), SQLITE_OK);
    // The table exists but lacks workspace_root and the other columns, so preparing the query
    // fails.
    sqlite3_exec(raw, "CREATE TABLE projection_projects (title TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    worktree("shop", "feature", 10);
    EXPECT_EQ(summary(discover_host_projects(environment, no_workspaces, branch)),
              std::vector<std::string>{"W:shop/feature"});
    // SQLite reads the file's header lazily, so opening this may succeed and the failure show only
    // when the query is prepared.
    testing::write_file(database(), "not a database");
    EXPECT_EQ(summary(discover_host_projects(environment, no_workspaces, branch)),
              std::vector<std::string>{"W:shop/feature"});
}

TEST(DirModified, MissingPathIsZeroAndTimesAreMilliseconds) {
    TempDir tmp;
    EXPECT_EQ(dir_modified_ms(tmp / "missing"), 0);
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(tmp.path(), when);
    // file_clock may count from another epoch, so the time is converted to the system clock first.
    // The cast drops the part below a millisecond, as the division in dir_modified_ms does.
    auto expected =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(when).time_since_epoch())
            .count();
    EXPECT_EQ(dir_modified_ms(tmp.path()), expected);
}

}  // namespace
}  // namespace lurvik
