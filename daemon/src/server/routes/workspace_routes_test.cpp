// The workspace routes through the HTTP service: registration, listing, removal and discovery.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "git_ops/repository/index_lock.h"
#include "server/testing/test_daemon.h"
#include "state/change_announcer.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestDaemon;
using testing::sh;
using testing::write_file;
using verb = boost::beast::http::verb;

// The body goes through the JSON library so that quotes and backslashes in a path are escaped. The
// text is passed on as given, blanks and trailing slashes included, because some tests depend on
// exactly those.
std::string register_body(const std::string& root) { return json{{"root_path", root}}.dump(); }

// Each test gets its own temporary folder with a git repository, a plain folder beside it and a
// daemon that has no workspace yet. Tests register the folders over HTTP themselves, then check
// the answers against the store, the watcher commands and the events of the same daemon.
class WorkspaceRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        repo = tmp.path() / "repo";
        fs::create_directories(repo);
        sh(repo,
           "git init -q -b main && printf 'one\\ntwo\\n' > a.txt && git add a.txt && git commit -qm init && "
           "printf 'one\\n2\\n' > a.txt && echo new > b.txt");
        // This folder lies next to the repository and not inside it, so git finds no enclosing
        // repository from there.
        plain = tmp.path() / "plain";
        fs::create_directories(plain);
    }

    testing::TempDir tmp;
    fs::path repo;
    fs::path plain;
    std::shared_ptr<testing::ManualWallClock> clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    // Declared last because its initialiser uses the clock, and members are destroyed in reverse
    // order: the daemon is gone before the temporary folder it works in.
    TestDaemon server{testing::with_wall_clock(clock)};
};

TEST_F(WorkspaceRoutes, RegisterKeepsTheIdAcrossSpellingsOfTheFolder) {
    auto first = server.post("/api/v1/workspaces", register_body(repo.string()));
    ASSERT_EQ(first.status, 200u) << first.body;
    const json a = first.json();
    EXPECT_EQ(a["root_path"], repo.string());
    EXPECT_EQ(a["name"], "repo");
    EXPECT_EQ(a["is_git_repo"], true);
    EXPECT_EQ(a["current_branch"], "main");
    EXPECT_EQ(a["changed_files"], 2) << "a.txt modified, b.txt untracked";
    EXPECT_EQ(a["unreviewed_files"], 2);

    // A trailing '/', blanks around it, and a link to the folder all name the same workspace.
    fs::create_directory_symlink(repo, tmp.path() / "link");
    for (const std::string& spelling :
         {repo.string() + "/", "  " + repo.string() + " ", (tmp.path() / "link").string(), repo.string()}) {
        auto again = server.post("/api/v1/workspaces", register_body(spelling));
        ASSERT_EQ(again.status, 200u) << spelling << ": " << again.body;
        EXPECT_EQ(again.json()["id"], a["id"]) << spelling;
        EXPECT_EQ(again.json()["root_path"], repo.string()) << spelling;
        // Not a strict comparison, since this test never moves the manual clock forward and equal
        // times are fine.
        EXPECT_GE(again.json()["last_opened_ms"].get<std::int64_t>(), a["last_opened_ms"].get<std::int64_t>());
    }
    auto list = server.get("/api/v1/workspaces").json();
    EXPECT_EQ(list.size(), 1u);

    // Every registration hands the watcher the canonical root.
    const std::string id = a["id"];
    auto commands = server.watcher_commands();
    // Six is one first registration, four more spellings in the loop and one listing, which also
    // sends a watch for the workspace it lists.
    ASSERT_EQ(commands.size(), 6u);
    for (auto& c : commands) EXPECT_EQ(c, "watch " + id + " " + repo.string());
}

TEST_F(WorkspaceRoutes, RegisterRefusesWhatIsNotAFolder) {
    write_file(tmp.path() / "file.txt", "x");
    struct Case {
        std::string body;
        unsigned status;
        std::string message;
    };
    const std::string file = (tmp.path() / "file.txt").string();
    const std::string missing = (tmp.path() / "missing").string();
    // The messages are compared whole. The blank path is quoted back untrimmed, so its message
    // ends in four spaces: one after the colon and the three that were sent. The last body is
    // valid JSON without "root_path", hence 422 instead of 400; its empty message means that only
    // the status is checked.
    for (const auto& c :
         {Case{register_body(file), 400, "not a directory: " + file},
          Case{register_body(missing), 400, "directory does not exist: " + missing},
          Case{register_body("   "), 400, "directory does not exist:    "}, Case{R"({"root":"x"})", 422, ""}}) {
        auto r = server.post("/api/v1/workspaces", c.body);
        EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error(), c.message);
        }
    }
    EXPECT_EQ(server.get("/api/v1/workspaces").body, "[]");
    EXPECT_TRUE(server.watcher_commands().empty()) << "nothing is watched after a refusal";
}

TEST_F(WorkspaceRoutes, ListIsMostRecentlyOpenedFirstAndWatchesEveryWorkspace) {
    EXPECT_EQ(server.get("/api/v1/workspaces").body, "[]");
    const std::string a = server.post("/api/v1/workspaces", register_body(repo.string())).json()["id"];
    // One millisecond later is enough to give the two workspaces different opening times, so the
    // expected order does not hang on a tie.
    clock->set(1'700'000'000'001);
    const std::string b = server.post("/api/v1/workspaces", register_body(plain.string())).json()["id"];
    // Reading the commands also empties the record. The result is dropped here so that the check
    // further down sees only what the listing itself sent, not the two registrations.
    server.watcher_commands();

    auto list = server.get("/api/v1/workspaces");
    ASSERT_EQ(list.status, 200u);
    json items = list.json();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], b);
    EXPECT_EQ(items[0]["is_git_repo"], false);
    EXPECT_EQ(items[0]["current_branch"], nullptr);
    EXPECT_EQ(items[0]["changed_files"], 0);
    EXPECT_EQ(items[1]["id"], a);
    EXPECT_EQ(items[1]["changed_files"], 2);
    // The listing sends its watch commands in the order of its items, so the comparison covers the
    // order too.
    EXPECT_EQ(server.watcher_commands(),
              (std::vector<std::string>{"watch " + b + " " + plain.string(), "watch " + a + " " + repo.string()}));

    // Reopening moves a workspace to the front.
    clock->set(1'700'000'000'002);
    // The trailing slash resolves to the workspace already stored, so this refreshes its opening
    // time instead of adding a third one.
    server.post("/api/v1/workspaces", register_body(repo.string() + "/"));
    EXPECT_EQ(server.get("/api/v1/workspaces").json()[0]["id"], a);
}

// The list counts the files `git status` lists; the unreviewed ones are those of the overview.
TEST_F(WorkspaceRoutes, ListCountsTheFilesTheStatusLists) {
    // Commits b.txt and restores a.txt, so that the tree is clean and every case starts from a
    // commit that holds both files.
    sh(repo, "git add b.txt && git commit -qm two && git checkout -q a.txt");
    const std::string id = server.post("/api/v1/workspaces", register_body(repo.string())).json()["id"];
    struct Case {
        const char* name;
        const char* change;  // from the committed state
        std::uint64_t changed, unreviewed;
    };
    // The two counts differ where a staged rename is involved. After "git mv a.txt c.txt" status
    // has the single entry "R  a.txt -> c.txt", so changed is 1, while the overview counts the old
    // and the new path, so unreviewed is 2. A new a.txt on top adds one untracked entry to both: 2
    // and 3. A file staged and then undone equals HEAD on disk but still differs from the index,
    // so it is listed. The byte written as octal 377 can never occur in valid UTF-8.
    const Case cases[] = {
        {"clean", "true", 0, 0},
        {"a staged move is one renamed file", "git mv a.txt c.txt", 1, 2},
        {"a move in the working tree alone is two", "mv a.txt c.txt", 2, 2},
        {"staged and changed again is one", "echo x >> a.txt && git add a.txt && echo y >> a.txt", 1, 1},
        {"a staged move changed again is one", "git mv a.txt c.txt && echo z >> c.txt", 1, 2},
        {"staged and undone in the working tree is listed",
         "echo x >> a.txt && git add a.txt && git show HEAD:a.txt > a.txt", 1, 1},
        {"a file taken from the index but kept is a deletion and an untracked file", "git rm -q --cached a.txt", 2, 2},
        {"moved away with a staged rename and a file put in its place is two", "git mv a.txt c.txt && echo n > a.txt",
         2, 3},
        {"a name that is not UTF-8 is counted", "echo n > \"$(printf 'bad\\377.txt')\"", 1, 1},
        // Last: it commits.
        {"taken from the index twice over, with a name that is not UTF-8",
         "printf 'x\\n' > \"$(printf 'k\\377')\" && git add . && git commit -qm k && git rm -q --cached \"$(printf "
         "'k\\377')\"",
         2, 2},
    };
    for (const auto& c : cases) {
        // The reset drops staged and unstaged changes to tracked files and the clean removes
        // untracked files and folders, so no case sees leftovers of the one before. Both go back
        // to HEAD only, which is why a case that commits would shift the start of any case after
        // it.
        sh(repo, "git reset -q --hard && git clean -qfd && " + std::string(c.change));
        // The changes are made by the shell behind the daemon's back, so each listing has to count
        // afresh and must not repeat the numbers of the previous case.
        const json list = server.get("/api/v1/workspaces").json();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["id"], id);
        EXPECT_EQ(list[0]["changed_files"], c.changed) << c.name;
        EXPECT_EQ(list[0]["unreviewed_files"], c.unreviewed) << c.name;
    }
}

TEST_F(WorkspaceRoutes, DeleteForgetsNotesMarksTerminalsAndKeptGitStateButLeavesTheFolder) {
    const std::string id = server.post("/api/v1/workspaces", register_body(repo.string())).json()["id"];
    // The second workspace is the control: it gets a note and a terminal of its own, and both must
    // outlive the removal of the first.
    const std::string other = server.post("/api/v1/workspaces", register_body(plain.string())).json()["id"];
    const std::string ws = "/api/v1/workspaces/" + id;
    ASSERT_EQ(server.post(ws + "/review/notes", R"({"file_path":"a.txt","line_number":2,"body":"why?"})").status, 200u);
    ASSERT_EQ(server
                  .post("/api/v1/workspaces/" + other + "/review/notes",
                        R"({"file_path":"k.txt","line_number":1,"body":"keep"})")
                  .status,
              200u);
    auto marked =
        server.post(ws + "/review/mark",
                    R"({"baseline_ref":"HEAD","targets":[{"file_path":"a.txt","hunk_hashes":[]}],"reviewed":true})");
    ASSERT_EQ(marked.status, 200u) << marked.body;
    // An empty hunk list marks the whole file. The only change in a.txt is its second line, which
    // makes one hunk.
    ASSERT_EQ(marked.json()["reviewed_hunks"], 1);
    // A stage leaves its git state and its index kept for the workspace's open repository.
    const auto indexes_before = IndexLock::kept_indexes();
    ASSERT_EQ(server.post(ws + "/git/stage", R"({"paths":["b.txt"]})").status, 200u);
    EXPECT_EQ(server.state.announcer->kept_own_writes(), 1u);
    EXPECT_EQ(IndexLock::kept_indexes(), indexes_before + 1);
    ASSERT_TRUE(server.state.terminals->create_session(id, repo, {}).has_value());
    ASSERT_TRUE(server.state.terminals->create_session(id, repo, {}).has_value());
    ASSERT_TRUE(server.state.terminals->create_session(other, plain, {}).has_value());
    // Empties the record of the registrations' watch commands, so that the unwatch is the only
    // command expected after the removal.
    server.watcher_commands();
    // Taken after the terminals were created and before the removal, so the receiver holds only
    // the events that the removal causes.
    auto rx = server.state.event_bus->receiver();

    auto r = server.send(verb::delete_, ws);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, R"({"deleted":true})");

    auto& store = *server.state.review_store;
    EXPECT_FALSE(store.get_workspace(id).has_value());
    EXPECT_TRUE(store.list_review_notes(id, std::nullopt, std::nullopt)->empty());
    EXPECT_TRUE(store.reviewed_hashes_for_workspace(id, "HEAD")->empty());
    EXPECT_EQ(store.list_review_notes(other, std::nullopt, std::nullopt)->size(), 1u) << "other workspace untouched";
    EXPECT_EQ(server.watcher_commands(), std::vector<std::string>{"unwatch " + id});
    EXPECT_TRUE(server.state.terminals->list_workspace_sessions(id).empty());
    EXPECT_EQ(server.state.terminals->list_workspace_sessions(other).size(), 1u);
    EXPECT_EQ(server.state.announcer->kept_own_writes(), 0u);
    EXPECT_EQ(IndexLock::kept_indexes(), indexes_before) << "the repository closed with its index";
    auto events = testing::drain_events(rx);
    // One event for each of the two terminals of the removed workspace, and none for the terminal
    // of the other one.
    ASSERT_EQ(events.size(), 2u);
    for (auto& e : events) {
        EXPECT_EQ(e["workspace_id"], id);
        EXPECT_EQ(e["event"]["type"], "TerminalRemoved");
    }
    EXPECT_TRUE(fs::exists(repo / "a.txt")) << "the folder is never touched";
    EXPECT_EQ(server.get("/api/v1/workspaces").json().size(), 1u);
    // The listing watches only what is still registered, so the removed folder does not come back
    // under watch. Reading the commands here also empties the record for the last check of this
    // test.
    EXPECT_EQ(server.watcher_commands(), std::vector<std::string>{"watch " + other + " " + plain.string()});

    // A second removal finds nothing, and unwatches nothing.
    r = server.send(verb::delete_, ws);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.json()["code"], "not_found");
    EXPECT_EQ(r.error(), "workspace not found: " + id);
    EXPECT_TRUE(server.watcher_commands().empty());
}

// A 404 here does not mean that nothing was done: the notes under the id are cleared even though
// there is no workspace row. Removal must therefore not return early when the row is missing.
TEST_F(WorkspaceRoutes, DeleteOfAnUnknownIdStillClearsItsOrphanNotes) {
    // Notes can be stored under an id without a workspace row (the store does not check).
    ASSERT_TRUE(server.state.review_store->create_review_note("ghost", {"a.txt", 1, std::nullopt, "", "orphan"}));
    auto r = server.send(verb::delete_, "/api/v1/workspaces/ghost");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.error(), "workspace not found: ghost");
    EXPECT_TRUE(server.state.review_store->list_review_notes("ghost", std::nullopt, std::nullopt)->empty());
    EXPECT_TRUE(server.watcher_commands().empty());
}

// Points discovery at a T3 data folder for the test's duration.
class T3DirEnv {
public:
    explicit T3DirEnv(const fs::path& dir) {
        // The old value is copied into a string before the variable is set, because setenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = ::getenv("LURVIK_T3_DIR")) old_ = old;
        ::setenv("LURVIK_T3_DIR", dir.c_str(), 1);
    }
    ~T3DirEnv() {
        if (old_) ::setenv("LURVIK_T3_DIR", old_->c_str(), 1);
        else ::unsetenv("LURVIK_T3_DIR");
    }

private:
    // Empty optional means that the variable was not set at all, which is restored by unsetting
    // it; a variable set to an empty string is put back as such.
    std::optional<std::string> old_;
};

// Builds a real SQLite file under the given data folder, with the one table that the test fills.
// The connection stays open for the life of the object, and each statement commits on its own, so
// the daemon can read a row as soon as add returns.
class T3Fixture {
public:
    explicit T3Fixture(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir / "userdata");
        // EXPECT and not ASSERT, because a fatal assertion returns from the function in a way that
        // a constructor does not allow.
        EXPECT_EQ(sqlite3_open((dir / "userdata" / "statev2.sqlite").c_str(), &db_), SQLITE_OK);
        exec(
            "CREATE TABLE projection_projects (id INTEGER PRIMARY KEY, title, workspace_root, deleted_at, "
            "archived_at, pinned_at, updated_at)");
    }
    ~T3Fixture() { sqlite3_close(db_); }
    // The title, root and update time are placed between single quotes unescaped, so they must not
    // contain one. The deleted argument is pasted in as SQL: pass NULL, or a literal that brings
    // its own quotes.
    void add(const std::string& title, const fs::path& root, const std::string& updated,
             const std::string& deleted = "NULL") {
        exec(
            "INSERT INTO projection_projects (title, workspace_root, deleted_at, archived_at, pinned_at, updated_at) "
            "VALUES ('" +
            title + "', '" + root.string() + "', " + deleted + ", NULL, NULL, '" + updated + "')");
    }

private:
    void exec(const std::string& sql) {
        char* err = nullptr;
        // SQLite allocates the message on failure and leaves the pointer null on success. Freeing
        // null does nothing, so one call below serves both outcomes.
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    fs::path dir_;
    sqlite3* db_ = nullptr;
};

TEST_F(WorkspaceRoutes, DiscoverListsT3ProjectsMarkedWithTheirWorkspace) {
    const fs::path t3 = tmp.path() / "t3";
    // The variable is set when the daemon already runs, and the database is created after a first
    // empty answer. Discovery must thus look at both on each request, not once at the start.
    T3DirEnv env(t3);
    EXPECT_EQ(server.get("/api/v1/workspaces/discover").body, "[]") << "no T3 data";

    const std::string id = server.post("/api/v1/workspaces", register_body(repo.string())).json()["id"];
    T3Fixture t3db(t3);
    fs::create_directory_symlink(repo, tmp.path() / "repo-link");
    t3db.add("Repo", tmp.path() / "repo-link", "2026-01-02T00:00:00Z");
    t3db.add("Plain", plain, "2026-01-01T00:00:00Z");
    // This project is marked deleted and its folder does not exist either, so its absence from the
    // answer does not tell which of the two left it out.
    t3db.add("Gone", tmp.path() / "gone", "2026-01-03T00:00:00Z", "'2026-01-04T00:00:00Z'");

    auto r = server.get("/api/v1/workspaces/discover");
    ASSERT_EQ(r.status, 200u) << r.body;
    json list = r.json();
    ASSERT_EQ(list.size(), 2u) << r.body;
    EXPECT_EQ(list[0]["name"], "Repo");
    EXPECT_EQ(list[0]["source"], "T3Project");
    EXPECT_EQ(list[0]["registered_workspace_id"], id) << "matched through the link's canonical folder";
    EXPECT_EQ(list[0]["current_branch"], "main") << "the git engine's branch look-up";
    EXPECT_EQ(list[1]["name"], "Plain");
    EXPECT_EQ(list[1]["registered_workspace_id"], nullptr);
    EXPECT_EQ(list[1]["current_branch"], nullptr);
}

}  // namespace
}  // namespace lurvik

namespace lurvik {
namespace {

// A workspace whose folder was moved away: every route that reads or changes what lies in it
// answers an error naming the folder (never an empty answer the page takes as "clean"); the
// list, the notes kept in the store and the removal still answer.
TEST_F(WorkspaceRoutes, AMovedAwayFolderIsAnErrorThatNamesIt) {
    auto reg = server.post("/api/v1/workspaces", register_body(repo.string()));
    ASSERT_EQ(reg.status, 200u) << reg.body;
    const std::string id = reg.json()["id"];
    // The folder is moved and not deleted, so its files still exist elsewhere while the stored
    // root no longer leads to them.
    fs::rename(repo, tmp.path() / "elsewhere");
    const std::string ws = "/api/v1/workspaces/" + id;
    struct Case {
        verb method;
        std::string target;
        std::string body;
    };
    // The requests are well formed and mostly name a.txt, which existed before the move, so that
    // the refusal comes from the missing folder and not from a bad body or an unknown file.
    const std::vector<Case> cases{
        {verb::get, ws + "/tree", ""},
        {verb::get, ws + "/files", ""},
        {verb::get, ws + "/file?path=a.txt", ""},
        {verb::put, ws + "/file", R"({"path":"a.txt","content":"x"})"},
        {verb::post, ws + "/search", R"({"query":"one"})"},
        {verb::post, ws + "/fs/create", R"({"path":"n.txt","is_dir":false})"},
        {verb::post, ws + "/fs/rename", R"({"from_path":"a.txt","to_path":"c.txt"})"},
        {verb::post, ws + "/fs/delete", R"({"path":"a.txt"})"},
        {verb::get, ws + "/git/status", ""},
        {verb::get, ws + "/git/diff?path=a.txt", ""},
        {verb::get, ws + "/git/refs", ""},
        {verb::get, ws + "/git/worktrees", ""},
        {verb::post, ws + "/git/stage", R"({"paths":["a.txt"]})"},
        {verb::post, ws + "/git/unstage", R"({"paths":["a.txt"]})"},
        {verb::post, ws + "/git/discard", R"({"paths":["a.txt"]})"},
        {verb::post, ws + "/git/commit", R"({"message":"m"})"},
        {verb::get, ws + "/git/graph", ""},
        {verb::get, ws + "/review/overview", ""},
        {verb::post, ws + "/review/mark",
         R"({"targets":[{"file_path":"a.txt","hunk_hashes":[]}],"reviewed":true,"baseline_ref":"HEAD"})"},
        {verb::post, ws + "/terminals", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = server.send(c.method, c.target, c.body);
        // An unknown workspace id gives 404 as well, so the status alone proves little; the
        // message below tells the two apart.
        EXPECT_EQ(r.status, 404u) << r.body;
        // With exceptions turned off, a body that is not JSON yields a discarded value instead of
        // a throw. The check below then compares the raw text, so routes that answer in plain text
        // and those that answer with an "error" field meet the same expectation.
        const json body = json::parse(r.body, nullptr, false);
        EXPECT_EQ(body.is_object() ? body.value("error", r.body) : r.body,
                  "workspace folder not found: " + repo.string() + " (moved or deleted)");
    }
    EXPECT_EQ(server.get("/api/v1/workspaces").status, 200u);
    EXPECT_EQ(server.get(ws + "/review/notes").status, 200u);
    // The removal comes last because it takes away the workspace that the two requests before it
    // need.
    EXPECT_EQ(server.send(verb::delete_, ws).status, 200u);
}

}  // namespace
}  // namespace lurvik
