// The file routes through a real daemon: create_app over a temporary data folder, served on a
// real socket, with git fixture repositories and the event WebSocket as the observer.
#include <gtest/gtest.h>
#include <algorithm>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/disk_hash.h"
#include "review/review_store.h"
#include "review_overview/review_marking.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "watcher/watcher.h"
#include "workspace/workspace.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using lurvik::testing::ScopedEnv;
using testing::sh;
using testing::TempDir;

// A daemon as `main` builds it (create_app), served on 127.0.0.1 with a random port.
class RealDaemon {
public:
    // `state` is bound to a member of `daemon_`, so `daemon_` has to be constructed first. Members
    // are initialised in the order of their declaration, whatever the order written here.
    RealDaemon(const fs::path& data_dir, bool watchers, std::shared_ptr<Trash> trash = nullptr)
        : daemon_(options(data_dir, watchers, std::move(trash))), state(daemon_.state) {}

    // Targets are given without the "/api/v1" prefix. Without a body an empty string is sent,
    // which is not the same as a JSON null.
    testing::HttpReply call(http::verb method, const std::string& target, std::optional<json> body = std::nullopt) {
        return daemon_.send(method, "/api/v1" + target, body ? body->dump() : std::string());
    }
    // Reads the Hello frame away, so the next frame a test reads is a real event. Tests open this
    // before they act, so that no event of theirs is missed.
    std::unique_ptr<testing::WsClient> events() {
        auto ws = std::make_unique<testing::WsClient>(daemon_.port(), "/api/v1/ws?token=" + daemon_.token());
        EXPECT_EQ(json::parse(ws->read())["event"]["type"], "Hello");
        return ws;
    }

private:
    // The daemon runs inside the test process, which is why tests can look at its state and change
    // its environment directly.
    static testing::TestDaemonOptions options(const fs::path& data_dir, bool watchers, std::shared_ptr<Trash> trash) {
        testing::TestDaemonOptions o;
        o.trash = std::move(trash);
        o.data_dir = data_dir;
        o.assembled = true;
        o.watchers = watchers;
        o.served = true;
        o.threads = 2;
        return o;
    }

    // Declared before `state`, which refers into it. Swapping the two would bind the reference to
    // an object not yet constructed.
    testing::TestDaemon daemon_;

public:
    AppState& state;
};

// Encodes a path for use as a query value. Slashes and dots stay as they are, so "./docs/a.md"
// arrives unchanged, while two spaces become "%20%20".
std::string percent_encode(const std::string& text) {
    std::string out;
    // Unsigned, because `std::isalnum` is undefined for negative values, which bytes above 127
    // would have as a signed `char`.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The next event frame's workspace id and event ({"type":..., "payload":...}).
json next_event(testing::WsClient& ws) {
    // Blocks until a frame arrives; a time-out surfaces as an exception from `read`. The workspace
    // id is moved into the event so that one comparison checks type, payload and workspace
    // together.
    auto frame = json::parse(ws.read());
    json e = frame["event"];
    e["workspace"] = frame["workspace_id"];
    return e;
}

// Builds the exact shape `next_event` returns. Paths are compared as an ordered list, so a rename
// must name its old path first.
json fs_changed(const std::string& ws, std::vector<std::string> paths) {
    return {{"type", "FsChanged"}, {"payload", {{"paths", paths}}}, {"workspace", ws}};
}
// Has no payload key at all; adding an empty one would make the comparison fail.
json git_changed(const std::string& ws) { return {{"type", "GitStateChanged"}, {"workspace", ws}}; }
// The null `file_path` is part of the expected event: the change is announced for the workspace,
// not for one file.
json review_changed(const std::string& ws) {
    return {{"type", "ReviewStateChanged"}, {"payload", {{"file_path", nullptr}}}, {"workspace", ws}};
}

// Each test gets a fresh daemon, data folder and working folder. Watchers are off, so every event
// seen comes from a route or from the test itself, and files written straight to disk announce
// nothing.
class FileRoutes : public ::testing::Test {
protected:
    // `data` is declared before `daemon`, so its folder exists when the daemon is built and
    // outlives it on the way down.
    FileRoutes() : daemon(data.path(), false) {}

    // Registers the folder as a workspace and answers its id.
    std::string add_workspace(const fs::path& root) {
        auto rec = register_workspace(*daemon.state.review_store, root.string());
        EXPECT_TRUE(rec.has_value());
        return rec->id;
    }
    std::string base(const std::string& id) { return "/workspaces/" + id; }

    // These three depend on their order: the daemon keeps its database in `data` and must be
    // destroyed before that folder is.
    TempDir data;
    TempDir work;
    RealDaemon daemon;
};

// Follows one file through write, event and read, then checks how binary content is shown.
TEST_F(FileRoutes, WriteThenReadAnnouncesThePathAsSent) {
    auto id = add_workspace(work.path());
    auto ws = daemon.events();
    // A leading "./" is dropped by the confinement but kept in the event; a hash for a file that
    // does not exist yet is no conflict; missing folders are created.
    const std::string content = "# Notes\nsecond line\n";
    auto r = daemon.call(http::verb::put, base(id) + "/file",
                         json{{"path", "./docs/deep/a.md"}, {"content", content}, {"expected_disk_hash", "0123"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"disk_hash", sha256_hex(content)}}));
    EXPECT_EQ(testing::slurp(work.path() / "docs/deep/a.md"), content);
    // A write gives three events in a fixed order: files, git state, review state. Creating,
    // renaming and deleting give just the first two.
    EXPECT_EQ(next_event(*ws), fs_changed(id, {"./docs/deep/a.md"}));
    EXPECT_EQ(next_event(*ws), git_changed(id));
    EXPECT_EQ(next_event(*ws), review_changed(id));

    // The answer repeats the path as asked, "./" included, and its hash equals the one the write
    // returned, so a client can send it back as `expected_disk_hash`.
    r = daemon.call(http::verb::get, base(id) + "/file?path=" + percent_encode("./docs/deep/a.md"));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"path", "./docs/deep/a.md"},
                                         {"content", content},
                                         {"disk_hash", sha256_hex(content)},
                                         {"is_binary", false},
                                         {"byte_size", content.size()},
                                         {"language", "markdown"}}));

    // The length is given because the literal holds a NUL byte: built from the pointer alone, the
    // string would end after "ab".
    std::string binary("ab\0cd", 5);
    testing::write_file(work.path() / "blob.bin", binary);
    r = daemon.call(http::verb::get, base(id) + "/file?path=blob.bin");
    ASSERT_EQ(r.status, 200u);
    auto doc = json::parse(r.body);
    // A binary file is still a 200. Its content is left empty, but the hash covers the real bytes
    // on disk.
    EXPECT_EQ(doc["is_binary"], true);
    EXPECT_EQ(doc["content"], "");
    EXPECT_EQ(doc["disk_hash"], sha256_hex(binary));
}

// Three writes to one file: a stale hash is refused, the current hash is accepted, and a stale
// hash with `force` overwrites.
TEST_F(FileRoutes, WriteConflictLeavesTheFileAndForceOverwrites) {
    auto id = add_workspace(work.path());
    testing::write_file(work.path() / "a.txt", "on disk\n");
    // A hash of text that was never in the file, standing for an editor that loaded an earlier
    // version.
    const std::string stale = sha256_hex("what the editor loaded\n");
    const std::string current = sha256_hex("on disk\n");
    auto ws = daemon.events();

    // Kept in a variable because the forced write below sends the same body again, with only
    // `force` added.
    json body{{"path", "a.txt"}, {"content", "mine\n"}, {"expected_disk_hash", stale}};
    auto r = daemon.call(http::verb::put, base(id) + "/file", body);
    EXPECT_EQ(r.status, 409u);
    // The message gives both hashes, the expected one first, so the exact text is part of what is
    // checked.
    EXPECT_EQ(json::parse(r.body)["error"],
              fmt::format("file 'a.txt' changed on disk (expected {}, found {})", stale, current));
    EXPECT_EQ(testing::slurp(work.path() / "a.txt"), "on disk\n");

    // The matching hash writes; the first event seen is this write's, so the refusal emitted none.
    r = daemon.call(http::verb::put, base(id) + "/file",
                    json{{"path", "a.txt"}, {"content", "merged\n"}, {"expected_disk_hash", current}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body)["disk_hash"], sha256_hex("merged\n"));
    EXPECT_EQ(next_event(*ws), fs_changed(id, {"a.txt"}));
    EXPECT_EQ(next_event(*ws), git_changed(id));
    EXPECT_EQ(next_event(*ws), review_changed(id));

    // By now the file holds "merged\n", so the hash in `body` is still wrong. It is `force` alone
    // that lets this write through.
    body["force"] = true;
    r = daemon.call(http::verb::put, base(id) + "/file", body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(testing::slurp(work.path() / "a.txt"), "mine\n");
    EXPECT_EQ(next_event(*ws), fs_changed(id, {"a.txt"}));
}

// The events are left unread until the end and then compared as one sequence, so an event from a
// refused call in between would shift the list and fail the test.
TEST_F(FileRoutes, CreateRenameDeleteAnnounceTheirPathsInOrder) {
    auto id = add_workspace(work.path());
    auto ws = daemon.events();
    auto ok = json::parse(R"({"ok":true})");

    // Creating a folder also makes its missing parents: neither "a" nor "a/b" exists yet.
    auto r = daemon.call(http::verb::post, base(id) + "/fs/create", json{{"path", "./a/b/c"}, {"is_dir", true}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(json::parse(r.body), ok);
    EXPECT_TRUE(fs::is_directory(work.path() / "a/b/c"));
    r = daemon.call(http::verb::post, base(id) + "/fs/create", json{{"path", "x/new.txt"}, {"is_dir", false}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(fs::file_size(work.path() / "x/new.txt"), 0u);
    // Creating the same file a second time is a conflict, not a silent success.
    r = daemon.call(http::verb::post, base(id) + "/fs/create", json{{"path", "x/new.txt"}, {"is_dir", false}});
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(json::parse(r.body)["error"], "entry already exists: x/new.txt");

    // Written straight to disk, so it adds no event to the sequence checked below.
    testing::write_file(work.path() / "x/taken.txt", "keep");
    r = daemon.call(http::verb::post, base(id) + "/fs/rename",
                    json{{"from_path", "x/new.txt"}, {"to_path", "x/taken.txt"}});
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(json::parse(r.body)["error"], "destination already exists: x/taken.txt");
    EXPECT_EQ(testing::slurp(work.path() / "x/taken.txt"), "keep");
    // The destination's folders "y" and "y/z" do not exist; the rename has to make them.
    r = daemon.call(http::verb::post, base(id) + "/fs/rename",
                    json{{"from_path", "x/new.txt"}, {"to_path", "./y/z/moved.txt"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(fs::exists(work.path() / "y/z/moved.txt"));
    EXPECT_FALSE(fs::exists(work.path() / "x/new.txt"));

    // Deletes a folder that still has "b/c" inside, so deletion covers a whole subtree.
    r = daemon.call(http::verb::post, base(id) + "/fs/delete", json{{"path", "a"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(work.path() / "a"));

    // Four pairs for the four calls that succeeded: folder created, file created, file renamed,
    // folder deleted. The two 409 answers have no entry. Paths appear as sent, so "./a/b/c" keeps
    // its "./".
    for (auto expected :
         {fs_changed(id, {"./a/b/c"}), git_changed(id), fs_changed(id, {"x/new.txt"}), git_changed(id),
          fs_changed(id, {"x/new.txt", "./y/z/moved.txt"}), git_changed(id), fs_changed(id, {"a"}), git_changed(id)}) {
        EXPECT_EQ(next_event(*ws), expected);
    }
}

// Builds its own daemon because the fixture passes no trash. Three files cover the three outcomes:
// moved to the trash, refused because the trash fails, and deleted for good on request.
TEST(FileRoutesTrash, DeleteGoesToTheUsersTrashUnlessNotWished) {
    TempDir data, work, xdg;
    // The user's Trash, found from the process environment at every deletion.
    RealDaemon daemon(data.path(), false, std::make_shared<UserTrash>(std::make_shared<const ProcessEnvironment>()));
    auto rec = register_workspace(*daemon.state.review_store, work.path().string());
    ASSERT_TRUE(rec.has_value());
    const std::string id = rec->id;
    const auto base = [](const std::string& id) { return "/workspaces/" + id; };
    // Set after the daemon was built, which works because the daemon shares this process and looks
    // up the variable at each deletion. It also keeps the test out of the real user's trash.
    ScopedEnv data_home("XDG_DATA_HOME", xdg.path().string());
    testing::write_file(work.path() / "one.txt", "1");
    testing::write_file(work.path() / "two.txt", "2");
    testing::write_file(work.path() / "three.txt", "3");

    // No `use_trash` in the body, so this also checks that the trash is the default.
    auto r = daemon.call(http::verb::post, base(id) + "/fs/delete", json{{"path", "one.txt"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(work.path() / "one.txt"));
    EXPECT_EQ(testing::slurp(xdg.path() / "Trash/files/one.txt"), "1");

    // A Trash that cannot be made refuses, and nothing is deleted for good instead.
    testing::write_file(xdg.path() / "blocked", "a file where the data folder should be");
    {
        // Points at a regular file, so no "Trash" folder can be made beneath it.
        ScopedEnv blocked("XDG_DATA_HOME", (xdg.path() / "blocked").string());
        r = daemon.call(http::verb::post, base(id) + "/fs/delete", json{{"path", "two.txt"}});
        EXPECT_EQ(r.status, 500u);
        // Only the beginning is compared, since the rest of the message comes from the cause of
        // the failure.
        EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with("failed moving to Trash: ")) << r.body;
        EXPECT_EQ(testing::slurp(work.path() / "two.txt"), "2");
    }

    // With `use_trash` false the file must be gone from the workspace and also absent from the
    // trash, which shows that the trash was bypassed.
    r = daemon.call(http::verb::post, base(id) + "/fs/delete", json{{"path", "three.txt"}, {"use_trash", false}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(fs::exists(work.path() / "three.txt"));
    EXPECT_FALSE(fs::exists(xdg.path() / "Trash/files/three.txt"));
}

// A table of refused requests, each with its status and message. Afterwards the event counter and
// the files on both sides of the symlink are checked, since a refusal must leave no trace.
TEST_F(FileRoutes, EveryRefusalHasItsKindAndMessageAndEmitsNothing) {
    auto id = add_workspace(work.path());
    TempDir outside;
    testing::write_file(outside.path() / "secret.txt", "secret");
    // "out" lies inside the workspace by name but leads outside it, so "out/secret.txt" passes a
    // check on the text alone and is caught only once links are resolved.
    fs::create_directory_symlink(outside.path(), work.path() / "out");
    testing::write_file(work.path() / "a.txt", "a");
    fs::create_directories(work.path() / "sub");
    {
        // Seeking to 12582912 (12 * 1024 * 1024) and writing one byte gives a file of 12582913
        // bytes, one over the limit, without writing 12 MB. The block closes the stream, so the
        // full size is on disk before the daemon looks.
        std::ofstream big(work.path() / "big.bin", std::ios::binary);
        big.seekp(12582912);
        big.put('x');
    }
    // Taken after the setup, so that only events caused by the refused calls would change it.
    const auto seq_before = daemon.state.event_bus->next_seq();

    struct Case {
        http::verb method;
        std::string route;  // after /workspaces/{id}
        std::optional<json> body;
        unsigned status;
        std::string error;  // a trailing '*' matches any rest
    };
    // The path is encoded, so blanks and slashes reach the daemon exactly as the table has them.
    auto read = [](std::string path) { return "/file?path=" + percent_encode(path); };
    auto put = [](std::string path) { return json{{"path", path}, {"content", "x"}}; };
    auto rename = [](std::string from, std::string to) { return json{{"from_path", from}, {"to_path", to}}; };
    // Near misses are deliberate. Two blanks are a name that is not found (404), while "///" and
    // "./." reduce to nothing (400). "sub/../a.txt" would end inside the workspace but is refused
    // for its "..". Paths to be made are reported as "target path escapes", existing ones as "path
    // escapes". The query of 1025 bytes is one over the limit.
    const std::vector<Case> cases{
        {http::verb::get, read(""), {}, 400, "path cannot be empty"},
        {http::verb::get, read("  "), {}, 404, "path not found:   "},
        {http::verb::get, read("///"), {}, 400, "path cannot be empty"},
        {http::verb::get, read("./."), {}, 400, "path cannot be empty"},
        {http::verb::get, read("sub/../a.txt"), {}, 403, "invalid path traversal component in 'sub/../a.txt'"},
        {http::verb::get, read("missing.txt"), {}, 404, "path not found: missing.txt"},
        {http::verb::get, read("out/secret.txt"), {}, 403, "path escapes workspace root: out/secret.txt"},
        {http::verb::get, read("sub"), {}, 400, "not a file: sub"},
        {http::verb::get, read("big.bin"), {}, 400, "file exceeds 12 MB preview limit (12582913 bytes)"},
        {http::verb::put, "/file", put(""), 400, "path cannot be empty"},
        {http::verb::put, "/file", put("../a.txt"), 403, "invalid path traversal component in '../a.txt'"},
        {http::verb::put, "/file", put("out/new.txt"), 403, "target path escapes workspace root: out/new.txt"},
        {http::verb::post, "/fs/create", json{{"path", "/"}, {"is_dir", true}}, 400, "path cannot be empty"},
        {http::verb::post, "/fs/create", json{{"path", "a.txt"}, {"is_dir", false}}, 409,
         "entry already exists: a.txt"},
        {http::verb::post, "/fs/create", json{{"path", "out/d"}, {"is_dir", true}}, 403,
         "target path escapes workspace root: out/d"},
        {http::verb::post, "/fs/create", json{{"path", "x/../y"}, {"is_dir", true}}, 403,
         "invalid path traversal component in 'x/../y'"},
        {http::verb::post, "/fs/rename", rename("missing.txt", "b.txt"), 404, "path not found: missing.txt"},
        {http::verb::post, "/fs/rename", rename("out/secret.txt", "b.txt"), 403,
         "path escapes workspace root: out/secret.txt"},
        {http::verb::post, "/fs/rename", rename("a.txt", "out/b.txt"), 403,
         "target path escapes workspace root: out/b.txt"},
        {http::verb::post, "/fs/rename", rename("a.txt", "sub"), 409, "destination already exists: sub"},
        {http::verb::post, "/fs/rename", rename("a.txt", ".."), 403, "invalid path traversal component in '..'"},
        {http::verb::post, "/fs/delete", json{{"path", "missing.txt"}}, 404, "path not found: missing.txt"},
        {http::verb::post, "/fs/delete", json{{"path", "out/secret.txt"}}, 403,
         "path escapes workspace root: out/secret.txt"},
        {http::verb::post, "/fs/delete", json{{"path", ""}}, 400, "path cannot be empty"},
        {http::verb::post, "/search", json{{"query", "a("}, {"is_regex", true}}, 400, "invalid search regex: *"},
        {http::verb::post, "/search", json{{"query", std::string(1025, 'q')}}, 400,
         "search query too long: 1025 bytes, at most 1024"},
    };
    for (const auto& c : cases) {
        // Names the route and body in a failure message, as all cases share the same assertions.
        SCOPED_TRACE(c.route + (c.body ? " " + c.body->dump() : ""));
        auto r = daemon.call(c.method, base(id) + c.route, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        auto error = json::parse(r.body)["error"].get<std::string>();
        // "invalid search regex: *" is compared without its last character, as a prefix. The text
        // after it comes from the regex library.
        if (c.error.ends_with('*')) EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
        else EXPECT_EQ(error, c.error);
    }
    // The same sequence number as before means that not one event was emitted by the whole table.
    EXPECT_EQ(daemon.state.event_bus->next_seq(), seq_before);
    EXPECT_EQ(testing::slurp(work.path() / "a.txt"), "a");
    EXPECT_EQ(testing::slurp(outside.path() / "secret.txt"), "secret");
    // The names the refused writes, creations and renames would have made, inside and outside the
    // workspace.
    EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
    EXPECT_FALSE(fs::exists(outside.path() / "d"));
    EXPECT_FALSE(fs::exists(work.path() / "b.txt"));

    // The query reader refuses a read without a path before the workspace is looked up.
    auto r = daemon.call(http::verb::get, base("nope") + "/file");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Failed to deserialize query string: missing field `path`");
}

// A repository made with `git init --separate-git-dir=<workspace>/meta`: its git folder is
// refused by every file route as ".git" is (a hook written there would run at the next commit,
// the folder deleted is the history gone), and no listing shows it. Nothing changes, and the
// daemon's next commit runs no hook.
TEST_F(FileRoutes, TheRepositorysGitFolderOfAnotherNameIsRefusedAsDotGitIs) {
    // "meta" holds the git folder, and the symlink "lm" gives it a second name, so a check that
    // compares only the first path component with "meta" would miss it.
    sh(work.path(),
       "git init -q -b main --separate-git-dir=\"$PWD/meta\" . && git config user.name R && "
       "git config user.email r@example.org && echo a > a.txt && git add a.txt && git commit -qm a && "
       "ln -s meta lm");
    auto id = add_workspace(work.path());
    // A fingerprint of every path with its mode, owner and size. Times are left out by the empty
    // time style, and the C locale keeps the order independent of the machine.
    const std::string before = sh(work.path(), "find . | LC_ALL=C sort | xargs -r ls -ld --time-style=+ | sha1sum");
    // The message names the path as it was sent, so a request through "lm" is answered with
    // "lm/...", not with the resolved "meta/...".
    const auto refused = [](const std::string& path) {
        return "the repository's git folder is not a workspace file: " + path;
    };
    auto read = [](std::string path) { return "/file?path=" + percent_encode(path); };
    auto put = [](std::string path) { return json{{"path", path}, {"content", "#!/bin/sh\nexit 1\n"}}; };
    auto rename = [](std::string from, std::string to) { return json{{"from_path", from}, {"to_path", to}}; };
    // `path` is the one the refusal must name. For a rename that is the offending side: "meta"
    // when it is the source, "meta/a.txt" when it is the target.
    struct Case {
        http::verb method;
        std::string route;
        std::optional<json> body;
        std::string path;
    };
    // Covers reading and each way of changing, both for files inside the folder and for the folder
    // itself. Deletions ask for no trash, so one let through would really remove the repository.
    const std::vector<Case> cases{
        {http::verb::get, read("meta/config"), {}, "meta/config"},
        {http::verb::get, read("lm/HEAD"), {}, "lm/HEAD"},
        {http::verb::put, "/file", put("meta/hooks/commit-msg"), "meta/hooks/commit-msg"},
        {http::verb::put, "/file", put("lm/hooks/pre-commit"), "lm/hooks/pre-commit"},
        {http::verb::post, "/fs/create", json{{"path", "meta/hooks/post-commit"}, {"is_dir", false}},
         "meta/hooks/post-commit"},
        {http::verb::post, "/fs/rename", rename("meta", "old-meta"), "meta"},
        {http::verb::post, "/fs/rename", rename("a.txt", "meta/a.txt"), "meta/a.txt"},
        {http::verb::post, "/fs/delete", json{{"path", "meta"}, {"use_trash", false}}, "meta"},
        {http::verb::post, "/fs/delete", json{{"path", "meta/HEAD"}, {"use_trash", false}}, "meta/HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + (c.body ? " " + c.body->dump() : ""));
        auto r = daemon.call(c.method, base(id) + c.route, c.body);
        EXPECT_EQ(r.status, 403u) << r.body;
        EXPECT_EQ(json::parse(r.body)["error"], refused(c.path));
    }
    EXPECT_EQ(sh(work.path(), "find . | LC_ALL=C sort | xargs -r ls -ld --time-style=+ | sha1sum"), before);
    // Hidden entries are asked for, so the folder is missing because it is the git folder and not
    // because of a filter. The link "lm" itself is still listed.
    auto tree = daemon.call(http::verb::get, base(id) + "/tree?include_hidden=true");
    ASSERT_EQ(tree.status, 200u) << tree.body;
    std::vector<std::string> top;
    for (const auto& node : json::parse(tree.body)) top.push_back(node["path"]);
    EXPECT_EQ(top, (std::vector<std::string>{"a.txt", "lm"}));
    auto files = daemon.call(http::verb::get, base(id) + "/files");
    ASSERT_EQ(files.status, 200u) << files.body;
    // The flat list holds just the committed file; unlike the tree, it does not show the link.
    EXPECT_EQ(json::parse(files.body), json::array({"a.txt"}));
    // The branch is called "main", so HEAD in the git folder contains the word. An empty result
    // therefore shows that the search did not look there.
    auto found = daemon.call(http::verb::post, base(id) + "/search", json{{"query", "main"}, {"include_hidden", true}});
    ASSERT_EQ(found.status, 200u) << found.body;
    EXPECT_EQ(json::parse(found.body)["files"], json::array());
}

// Each request with a path or pattern carries a second mistake, "../x" or the broken regex "(".
// Getting 404 for all of them shows that the workspace is looked up first.
TEST_F(FileRoutes, UnknownWorkspaceIsRefusedBeforeAnyPathIsLookedAt) {
    // The read has a `path` on purpose: without one the query reader would answer 400 before the
    // workspace is looked up.
    const std::vector<std::tuple<http::verb, std::string, std::optional<json>>> routes{
        {http::verb::get, "/tree", {}},
        {http::verb::get, "/files", {}},
        {http::verb::get, "/file?path=../x", {}},
        {http::verb::put, "/file", json{{"path", "../x"}, {"content", ""}}},
        {http::verb::post, "/search", json{{"query", "("}, {"is_regex", true}}},
        {http::verb::post, "/fs/create", json{{"path", "../x"}, {"is_dir", true}}},
        {http::verb::post, "/fs/rename", json{{"from_path", "../x"}, {"to_path", "y"}}},
        {http::verb::post, "/fs/delete", json{{"path", "../x"}}},
    };
    for (const auto& [method, route, body] : routes) {
        SCOPED_TRACE(route);
        auto r = daemon.call(method, base("nope") + route, body);
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(json::parse(r.body)["error"], "workspace not found: nope");
    }
    // The first event would take number 1, so a next number of 1 means that nothing has been
    // emitted since the daemon started.
    EXPECT_EQ(daemon.state.event_bus->next_seq(), 1u);
}

// Registration needs the folder to exist, so it is made, registered and only then removed.
TEST_F(FileRoutes, WorkspaceWhoseFolderIsGone) {
    auto gone = work.path() / "gone";
    fs::create_directories(gone);
    auto id = add_workspace(gone);
    fs::remove(gone);
    auto r = daemon.call(http::verb::get, base(id) + "/file?path=a.txt");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(json::parse(r.body)["error"], "workspace folder not found: " + gone.string() + " (moved or deleted)");
    // Writing normally creates missing folders. Here it must not, or a workspace that was moved
    // away would come back as an almost empty folder.
    r = daemon.call(http::verb::put, base(id) + "/file", json{{"path", "a.txt"}, {"content", ""}});
    EXPECT_EQ(r.status, 404u);
    EXPECT_FALSE(fs::exists(gone));
}

// A repository with committed files, changes in two hunks, an untracked file and ignored entries.
void make_fixture_repo(const fs::path& root) {
    // Thirty numbered lines leave room for two changes far apart.
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
    testing::write_file(root / "src/b.txt", lines);
    testing::write_file(root / "src/c.txt", "c\n");
    testing::write_file(root / "top.txt", "top\n");
    // Committed with the rest, so the log file and the build folder written below are ignored from
    // the start.
    testing::write_file(root / ".gitignore", "*.log\nbuild/\n");
    sh(root, "git init -q -b main . && git add -A && git commit -qm init");
    std::string changed = lines;
    changed.replace(changed.find("line 2\n"), 7, "line two\n");
    changed.replace(changed.find("line 28\n"), 8, "line twenty-eight\n");
    // Everything from here on is written after the commit and not staged, so it shows as changes
    // in the working tree.
    testing::write_file(root / "src/b.txt", changed);
    testing::write_file(root / "src/c.txt", "c changed\n");
    testing::write_file(root / "new.txt", "fresh\n");
    testing::write_file(root / "debug.log", "noise\n");
    testing::write_file(root / "build/out.o", "obj\n");
}

// Searches depth first and returns null when the path is not there. The pointer leads into the
// caller's JSON, so it is valid only until that object is reassigned or destroyed.
const json* find_node(const json& nodes, const std::string& path) {
    for (const auto& n : nodes) {
        if (n["path"] == path) return &n;
        // A file's `children` is null, not an empty array, so the type is checked before
        // descending.
        if (n["children"].is_array())
            if (auto* hit = find_node(n["children"], path)) return hit;
    }
    return nullptr;
}

TEST_F(FileRoutes, TreeCarriesGitStatusAndUnreviewedCounts) {
    make_fixture_repo(work.path());
    auto id = add_workspace(work.path());
    // Mark c.txt reviewed for this workspace: it keeps its status but has no unreviewed hunk left.
    proto::review::MarkReviewedReq mark{"HEAD", {{"src/c.txt", {}}}, true};
    // Goes straight to the store and not through a route. It is done before the first tree is
    // requested, so that the tree already counts the mark.
    ASSERT_TRUE(mark_reviewed_and_recompute(*daemon.state.review_store, id, work.path(), mark).has_value());

    auto r = daemon.call(http::verb::get, base(id) + "/tree");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto tree = json::parse(r.body);
    std::vector<std::string> top;
    for (const auto& n : tree) top.push_back(n["path"]);
    // Folders come first, then files by name. The ignored entries and ".gitignore" are missing,
    // because hidden entries were not asked for.
    EXPECT_EQ(top, (std::vector<std::string>{"src", "new.txt", "top.txt"}));

    auto* src = find_node(tree, "src");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ((*src)["kind"], "Directory");
    // A folder has no status of its own even when files in it changed, but its count is the sum of
    // its files: 2 for b.txt and 0 for c.txt.
    EXPECT_TRUE((*src)["git_status"].is_null());
    EXPECT_EQ((*src)["unreviewed_hunks"], 2);
    EXPECT_EQ((*find_node(tree, "src/b.txt"))["git_status"], "Modified");
    EXPECT_EQ((*find_node(tree, "src/b.txt"))["unreviewed_hunks"], 2);
    EXPECT_EQ((*find_node(tree, "src/c.txt"))["git_status"], "Modified");
    EXPECT_EQ((*find_node(tree, "src/c.txt"))["unreviewed_hunks"], 0);
    EXPECT_EQ((*find_node(tree, "new.txt"))["git_status"], "Untracked");
    // An untracked file has no earlier version to compare with; its whole content counts as one
    // hunk.
    EXPECT_EQ((*find_node(tree, "new.txt"))["unreviewed_hunks"], 1);
    EXPECT_TRUE((*find_node(tree, "top.txt"))["git_status"].is_null());
    EXPECT_EQ((*find_node(tree, "top.txt"))["children"], nullptr);

    // The same tree with hidden entries included, to check which of them are shown and how they
    // are marked.
    r = daemon.call(http::verb::get, base(id) + "/tree?include_hidden=true");
    ASSERT_EQ(r.status, 200u) << r.body;
    tree = json::parse(r.body);
    ASSERT_NE(find_node(tree, "debug.log"), nullptr);
    EXPECT_EQ((*find_node(tree, "debug.log"))["ignored"], true);
    ASSERT_NE(find_node(tree, "build"), nullptr);
    EXPECT_EQ((*find_node(tree, "build"))["ignored"], true);
    ASSERT_NE(find_node(tree, ".gitignore"), nullptr);
    // This file is committed, yet it carries the mark: `ignored` also covers dot files, not just
    // what git ignores. The ".git" folder stays out even here.
    EXPECT_EQ((*find_node(tree, ".gitignore"))["ignored"], true);
    EXPECT_EQ(find_node(tree, ".git"), nullptr);
    EXPECT_EQ((*find_node(tree, "top.txt"))["ignored"], false);

    // The flag accepts a real boolean only; "yes" is refused and not read as false.
    r = daemon.call(http::verb::get, base(id) + "/tree?include_hidden=yes");
    EXPECT_EQ(r.status, 400u);
}

// Every file node's status, by path ("-" for none).
void collect_statuses(const json& nodes, std::map<std::string, std::string>& out) {
    // Folders are descended into but not recorded, since they have no status and would never match
    // a line from git.
    for (const auto& n : nodes) {
        if (n["children"].is_array()) collect_statuses(n["children"], out);
        else out[n["path"]] = n["git_status"].is_null() ? "-" : n["git_status"].get<std::string>();
    }
}

// What `git status --porcelain` gives each path, in the tree's words: a path on several lines (a
// deleted file that is back as an untracked one) takes the first of conflicted, untracked,
// deleted, renamed, added, modified.
std::map<std::string, std::string> git_porcelain_statuses(const fs::path& repo) {
    // Earlier means stronger. The position in this list decides which status wins when git reports
    // a path more than once.
    const std::vector<std::string> order{"Conflicted", "Untracked", "Deleted", "Renamed", "Added", "Modified"};
    std::map<std::string, std::string> out;
    // With `-z` the fields end in NUL and paths are not quoted, so names need no decoding. Each
    // field is two status letters, a blank and the path, which is why the path starts at 3.
    const auto fields = testing::split_lines(sh(repo, "git status --porcelain -z --untracked-files=all"), '\0');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string xy = fields[i].substr(0, 2);
        const std::string path = fields[i].substr(3);
        // With `-z` a move takes two fields, as in "R  b_moved.txt" followed by "b.txt". The
        // second has no status letters and must be skipped, or "b." would be read as a status.
        if (xy[0] == 'R' || xy[0] == 'C' || xy[1] == 'R' || xy[1] == 'C') ++i;  // the path before the move
        const auto has = [&](char c) { return xy.find(c) != std::string::npos; };
        // The tests run from strongest to weakest, as two letters can differ: "AD" is Deleted,
        // "RM" is Renamed and "AM" is Added. A change of type, "T", ends up as Modified.
        const std::string status = xy == "??"                             ? "Untracked"
                                   : has('U') || xy == "DD" || xy == "AA" ? "Conflicted"
                                   : has('D')                             ? "Deleted"
                                   : has('R')                             ? "Renamed"
                                   : has('A')                             ? "Added"
                                                                          : "Modified";
        auto [at, fresh] = out.emplace(path, status);
        if (!fresh && std::find(order.begin(), order.end(), status) < std::find(order.begin(), order.end(), at->second))
            at->second = status;
    }
    return out;
}

// Every path the tree shows carries the status git gives it: files added, deleted, moved (with the
// move staged or not), copied and changed in type.
TEST_F(FileRoutes, TreeCarriesTheStatusGitGivesEveryPathItShows) {
    struct Case {
        const char* name;
        const char* change;
    };
    // Each change is a shell command run in a fresh copy of the same small repository, so the
    // cases cannot affect one another.
    const Case cases[] = {
        {"added", "echo new > added.txt && git add added.txt && echo unstaged > loose.txt"},
        {"deleted", "rm a.txt && git rm -q --cached b.txt && git rm -q c/d.txt"},
        {"moved", "mv a.txt a_moved.txt && mv c/d.txt d_moved.txt"},
        {"moved and staged", "git mv a.txt c/a_moved.txt && git mv b.txt b_moved.txt && echo more >> b_moved.txt"},
        {"moved, both paths staged", "mv a.txt a_moved.txt && git add a.txt a_moved.txt"},
        {"moved and staged, the old path made again", "git mv a.txt a_moved.txt && echo again > a.txt"},
        {"copied", "cp a.txt a_copy.txt && cp b.txt b_copy.txt && git add b_copy.txt"},
        {"type changed", "rm a.txt && ln -s b.txt a.txt && rm c/d.txt && ln -s ../b.txt c/d.txt && git add c/d.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir repo;
        // The three files have different contents, so git can pair a moved file with just one
        // origin. The doubled backslashes leave "\n" for the shell's `printf` to expand.
        sh(repo.path(),
           "git init -q -b main . && printf 'alpha\\none\\ntwo\\nthree\\n' > a.txt && "
           "printf 'beta\\nfour\\nfive\\nsix\\n' > b.txt && mkdir c && printf 'delta\\nseven\\neight\\n' > c/d.txt && "
           "git add -A && git commit -qm base");
        sh(repo.path(), c.change);
        // Every repository is registered as a workspace of its own with the fixture's one daemon.
        const auto id = add_workspace(repo.path());
        auto r = daemon.call(http::verb::get, base(id) + "/tree");
        ASSERT_EQ(r.status, 200u) << r.body;
        std::map<std::string, std::string> shown;
        collect_statuses(json::parse(r.body), shown);
        const auto git = git_porcelain_statuses(repo.path());
        std::map<std::string, std::string> expected;
        // Built from the paths the tree shows: one that git does not mention is unchanged and
        // expects "-". Paths that only git reports, such as a deleted file, are not compared.
        for (const auto& [path, status] : shown) expected[path] = git.count(path) ? git.at(path) : "-";
        EXPECT_EQ(shown, expected) << sh(repo.path(), "git status --porcelain --untracked-files=all");
    }
}

// Without a repository the fields are still there, null and 0, so a client needs no separate case
// for plain folders.
TEST_F(FileRoutes, TreeOutsideARepositoryHasNoStatus) {
    testing::write_file(work.path() / "d/e.txt", "e");
    testing::write_file(work.path() / "f.txt", "f");
    auto id = add_workspace(work.path());
    auto r = daemon.call(http::verb::get, base(id) + "/tree");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto tree = json::parse(r.body);
    ASSERT_EQ(tree.size(), 2u);
    for (const auto* path : {"d", "d/e.txt", "f.txt"}) {
        auto* n = find_node(tree, path);
        ASSERT_NE(n, nullptr) << path;
        EXPECT_TRUE((*n)["git_status"].is_null());
        EXPECT_EQ((*n)["unreviewed_hunks"], 0);
    }
}

// A listing cut at its limit says so in a header and keeps its JSON shape; a whole one does not.
TEST_F(FileRoutes, ListingsCutAtTheirLimitSaySo) {
    // Sixteen folders of 1000 files make 16000 files, which is above the limit of 15000 for each
    // of the three listings.
    for (int d = 0; d < 16; ++d) {
        fs::create_directories(work.path() / ("d" + std::to_string(d)));
        for (int f = 0; f < 1000; ++f)
            testing::write_file(work.path() / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "");
    }
    auto id = add_workspace(work.path());
    struct Case {
        http::verb verb;
        std::string route;
        std::optional<json> body;
    };
    // The files are empty, so the search finds nothing. It must report the cut all the same,
    // because files were left unsearched.
    const Case cases[] = {{http::verb::get, "/tree", {}},
                          {http::verb::get, "/files", {}},
                          {http::verb::post, "/search", json{{"query", "needle"}}}};
    for (const auto& c : cases) {
        auto r = daemon.call(c.verb, base(id) + c.route, c.body);
        ASSERT_EQ(r.status, 200u) << c.route << ": " << r.body;
        EXPECT_EQ(r.header("X-Lurvik-Truncated"), "15000") << c.route;
        EXPECT_FALSE(r.json().is_null()) << c.route;
    }
    // The list holds exactly as many entries as the header says, so the limit is what was kept.
    EXPECT_EQ(daemon.call(http::verb::get, base(id) + "/files").json().size(), 15000u);

    // Removing two folders leaves 14000 files, or 14014 entries with the folders counted. Both are
    // below 15000, so none of the answers may carry the header.
    for (int d = 0; d < 2; ++d) fs::remove_all(work.path() / ("d" + std::to_string(d)));
    for (const auto& c : cases)
        EXPECT_EQ(daemon.call(c.verb, base(id) + c.route, c.body).header("X-Lurvik-Truncated"), "<absent>") << c.route;
}

// Takes git itself as the reference for which files are listed, then searches the same fixture.
TEST_F(FileRoutes, FlatListAndSearchAgreeWithGit) {
    make_fixture_repo(work.path());
    auto id = add_workspace(work.path());
    auto r = daemon.call(http::verb::get, base(id) + "/files");
    ASSERT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> expected;
    // Tracked files plus untracked ones that are not ignored. The C locale sorts by bytes, which
    // is the order the route must return.
    std::istringstream listed(sh(work.path(), "git ls-files -co --exclude-standard | LC_ALL=C sort"));
    for (std::string line; std::getline(listed, line);) expected.push_back(line);
    EXPECT_EQ(json::parse(r.body).get<std::vector<std::string>>(), expected);

    // Upper case finds lower case text, so ignoring case is the default. The two matches are the
    // changed lines, "line two" at 2 and "line twenty-eight" at 28.
    r = daemon.call(http::verb::post, base(id) + "/search", json{{"query", "LINE T"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    auto found = json::parse(r.body);
    EXPECT_EQ(found["query"], "LINE T");
    EXPECT_EQ(found["total_matches"], 2);
    EXPECT_EQ(found["truncated"], false);
    ASSERT_EQ(found["files"].size(), 1u);
    EXPECT_EQ(found["files"][0]["path"], "src/b.txt");
    EXPECT_EQ(found["files"][0]["matches"][0]["line_number"], 2);
    EXPECT_EQ(found["files"][0]["matches"][1]["line_number"], 28);

    // In b.txt 28 of the 30 lines still match this pattern. With `max_results` 3 the search stops
    // there, so `total_matches` is the number returned, not the number that exist.
    r = daemon.call(http::verb::post, base(id) + "/search",
                    json{{"query", "^line \\d+$"}, {"is_regex", true}, {"case_sensitive", true}, {"max_results", 3}});
    ASSERT_EQ(r.status, 200u) << r.body;
    found = json::parse(r.body);
    EXPECT_EQ(found["total_matches"], 3);
    EXPECT_EQ(found["truncated"], true);

    // A blank query is not an error: it finds nothing, and the query is returned with its blanks
    // untouched.
    r = daemon.call(http::verb::post, base(id) + "/search", json{{"query", "   "}});
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"query":"   ","total_matches":0,"truncated":false,"files":[]})"));
    // Listing and searching only read, so the daemon has not emitted a single event by the end.
    EXPECT_EQ(daemon.state.event_bus->next_seq(), 1u);
}

// ---- the watcher inside the daemon

watcher::WatcherManager& manager_of(const AppState& state) {
    // The state holds the watcher through its base type, and a daemon built without watchers has
    // another class there. The exception then fails the test with a clear reason.
    auto* m = dynamic_cast<watcher::WatcherManager*>(state.watcher.get());
    if (!m) throw std::runtime_error("the daemon has no watcher");
    return *m;
}

// Reads frames until an FsChanged of the workspace names `path`; false on time-out.
bool saw_fs_change(testing::WsClient& ws, const std::string& id, const std::string& path) {
    // Frames of other types or workspaces are read and dropped, so a later check cannot see them
    // again. One event may hold several paths, hence the inner loop.
    try {
        for (;;) {
            auto e = next_event(ws);
            if (e["type"] != "FsChanged" || e["workspace"] != id) continue;
            for (const auto& p : e["payload"]["paths"])
                if (p == path) return true;
        }
    } catch (const std::runtime_error&) {
        return false;  // nothing more in time
    }
}

// The workspace is stored before the daemon exists, so it can be watched only if the daemon reads
// its stored workspaces at start-up.
TEST(DaemonWatcher, StoredWorkspacesAreWatchedAtStartUp) {
    TempDir data, root;
    std::string id;
    {
        // The block ends the store's life before the daemon opens the same database file.
        auto store = ReviewStore::open(data.path() / "state.db", std::make_shared<SystemWallClock>());
        ASSERT_TRUE(store.has_value());
        id = register_workspace(**store, root.path().string())->id;
    }
    RealDaemon daemon(data.path(), true);
    manager_of(daemon.state).sync();
    EXPECT_TRUE(manager_of(daemon.state).is_watched(id));
    // Connected before the file is written; a report sent earlier would not reach this client.
    auto ws = daemon.events();
    testing::write_file(root.path() / "written-on-disk.txt", "hello");
    EXPECT_TRUE(saw_fs_change(*ws, id, "written-on-disk.txt"));
}

// Shows first that a registered folder is reported and then that it no longer is after removal.
// The second part needs another watched folder, because silence alone could mean a slow watcher.
TEST(DaemonWatcher, RegisteringThroughTheRouteWatchesAndRemovingUnwatches) {
    TempDir data, root, other_root;
    RealDaemon daemon(data.path(), true);
    auto ws = daemon.events();
    auto r = daemon.call(http::verb::post, "/workspaces", json{{"root_path", root.path().string()}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id = json::parse(r.body)["id"];
    // A second workspace stays watched: its report shows when the watcher has looked.
    r = daemon.call(http::verb::post, "/workspaces", json{{"root_path", other_root.path().string()}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string other_id = json::parse(r.body)["id"];
    manager_of(daemon.state).sync();
    ASSERT_TRUE(manager_of(daemon.state).is_watched(id));
    // Written into a folder that did not exist when watching began, so new subfolders have to be
    // picked up as well.
    testing::write_file(root.path() / "nested/one.txt", "1");
    EXPECT_TRUE(saw_fs_change(*ws, id, "nested/one.txt"));

    r = daemon.call(http::verb::delete_, "/workspaces/" + id);
    ASSERT_EQ(r.status, 200u) << r.body;
    manager_of(daemon.state).sync();
    EXPECT_FALSE(manager_of(daemon.state).is_watched(id));
    // Skip whatever the watcher sent before the removal, up to a marker.
    daemon.state.event_bus->emit("marker-1", proto::events::server_event::GitStateChanged{});
    // Without this, a late report about "nested/one.txt" would carry the removed workspace's id
    // and fail the check in the loop below.
    while (next_event(*ws)["workspace"] != "marker-1") {}
    manager_of(daemon.state).sync();
    ASSERT_TRUE(manager_of(daemon.state).is_watched(other_id));
    // The removed workspace's write comes first; once the watcher has reported the later write
    // in the other workspace, it would have reported the first one too.
    testing::write_file(root.path() / "after.txt", "2");
    // Written second on purpose: its report is what ends the loop.
    testing::write_file(other_root.path() / "probe.txt", "3");
    // Each frame is checked against the removed id before the exit condition. If the probe is
    // never reported, `next_event` throws on time-out and the test fails instead of hanging.
    for (;;) {
        const auto e = next_event(*ws);
        ASSERT_NE(e["workspace"], id) << e.dump();
        if (e["type"] == "FsChanged" && e["workspace"] == other_id &&
            std::find(e["payload"]["paths"].begin(), e["payload"]["paths"].end(), "probe.txt") !=
                e["payload"]["paths"].end())
            break;
    }
}

// With watchers off the state still holds a watcher object, of a kind that does nothing, so
// callers need no null check.
TEST(DaemonWatcher, WithoutWatchersNothingIsWatched) {
    TempDir data, root;
    RealDaemon daemon(data.path(), false);
    EXPECT_TRUE(dynamic_cast<watcher::IdleWatcher*>(daemon.state.watcher.get()));
    daemon.state.watch_workspace("w", root.path());  // does nothing, and does not fail
    // The epoch stays 0 even after the call to watch "w", which shows that nothing was registered.
    EXPECT_EQ(daemon.state.watcher->change_epoch("w"), 0u);
}

}  // namespace
}  // namespace lurvik
