// A NUL byte in a client path: every route and agent tool that takes a path refuses it
// before any file or repository is touched. The system calls would see such a text only up
// to the NUL, so "..\0" would pass the checks as a name and then reach the parent folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// The length is given because a string built from "\0" alone ends at the terminator and would be
// empty, which would leave every path below without its NUL.
const std::string kNul("\0", 1);

// Each test gets its own repository with one edited file, so a refused request that still acted
// shows up as a difference from that known state.
class NulPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The workspace sits one folder down, so its parent belongs to the test alone.
        parent = tmp.path() / "parent";
        ws = parent / "ws";
        write_file(parent / "keep.txt", "keep\n");
        write_file(ws / "a.txt", "a\n");
        fs::create_directories(ws / "sub");
        sh(ws,
           "git init -q -b main . && git config user.name T && git config user.email t@example.org && "
           "git add -A && git commit -qm base");
        // The edit comes after the commit, so a.txt has one unstaged change that a stage, a
        // discard or a hunk action would visibly alter.
        write_file(ws / "a.txt", "a changed\n");
        // Registered through the store, not the route, since the workspace route is itself under
        // test.
        auto rec = server.state.review_store->upsert_workspace(ws);
        ASSERT_TRUE(rec);
        id = rec->id;
    }

    // Nothing outside or inside the workspace changed.
    void expect_untouched() {
        // This file is a sibling of the workspace: it is lost if "..\0" is cut to ".." and the
        // parent folder is deleted.
        EXPECT_EQ(testing::slurp(parent / "keep.txt"), "keep\n");
        EXPECT_EQ(testing::slurp(ws / "a.txt"), "a changed\n");
        // git does not track empty folders, so the status below would not show that sub was gone.
        EXPECT_TRUE(fs::is_directory(ws / "sub"));
        EXPECT_EQ(sh(ws, "git status --porcelain"), " M a.txt\n");
    }

    // Declared before the server, so destroyed after it: the folder outlives the daemon that works
    // in it.
    TempDir tmp;
    fs::path parent;
    fs::path ws;
    std::string id;
    testing::TestDaemon server;
};

TEST_F(NulPaths, EveryRouteRefusesAPathWithANul) {
    const std::string w = "/api/v1/workspaces/" + id;
    const std::string up = ".." + kNul;
    // Cut at the NUL this is a.txt, which exists, while the whole text ends in .png.
    const std::string a_nul = "a.txt" + kNul + ".png";
    struct Case {
        http::verb method;
        std::string target;
        json body;          // null: no body
        // The NUL appears here as two characters, a backslash and a zero.
        std::string shown;  // the path as the message shows it
    };
    // Queries carry the NUL as %00. The stage case pairs a good path with a bad one: the whole
    // request must fail, leaving a.txt unstaged.
    const std::vector<Case> cases{
        {http::verb::post, w + "/fs/delete", {{"path", up}, {"use_trash", false}}, "..\\0"},
        {http::verb::post,
         w + "/git/hunk-action",
         {{"path", up}, {"hunk_patch", "new file mode 100644\n"}, {"action", "Discard"}},
         "..\\0"},
        {http::verb::get, w + "/file?path=a.txt%00zzz", nullptr, "a.txt\\0zzz"},
        {http::verb::put, w + "/file", {{"path", a_nul}, {"content", "x"}}, "a.txt\\0.png"},
        {http::verb::post,
         "/api/v1/workspaces",
         {{"root_path", ws.string() + kNul + "/../../etc"}},
         ws.string() + "\\0/../../etc"},
        {http::verb::post, w + "/fs/create", {{"path", "sub" + kNul + "/x"}, {"is_dir", true}}, "sub\\0/x"},
        {http::verb::post, w + "/fs/rename", {{"from_path", a_nul}, {"to_path", "b.txt"}}, "a.txt\\0.png"},
        {http::verb::post, w + "/fs/rename", {{"from_path", "a.txt"}, {"to_path", up}}, "..\\0"},
        {http::verb::post, w + "/git/stage", {{"paths", {"a.txt", a_nul}}}, "a.txt\\0.png"},
        {http::verb::post, w + "/git/unstage", {{"paths", {a_nul}}}, "a.txt\\0.png"},
        {http::verb::post, w + "/git/discard", {{"paths", {a_nul}}}, "a.txt\\0.png"},
        {http::verb::post,
         w + "/git/hunk-action",
         {{"path", a_nul}, {"hunk_patch", "@@ -1 +1 @@\n-a\n+a changed\n"}, {"action", "Stage"}},
         "a.txt\\0.png"},
        {http::verb::get, w + "/git/diff?path=a.txt%00x", nullptr, "a.txt\\0x"},
        {http::verb::get, w + "/review/notes?file_path=a.txt%00x", nullptr, "a.txt\\0x"},
        {http::verb::post,
         w + "/review/notes",
         {{"file_path", a_nul}, {"line_number", 1}, {"body", "b"}},
         "a.txt\\0.png"},
        {http::verb::post,
         w + "/review/mark",
         {{"baseline_ref", "HEAD"},
          {"targets", {{{"file_path", a_nul}, {"hunk_hashes", json::array()}}}},
          {"reviewed", true}},
         "a.txt\\0.png"},
        {http::verb::get, "/api/v1/fs/browse?path=" + parent.string() + "%00x", nullptr, parent.string() + "\\0x"},
        {http::verb::post, w + "/terminals", {{"cwd", "sub" + kNul}}, "sub\\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + (c.body.is_null() ? "" : c.body.dump()));
        auto r = server.send(c.method, c.target, c.body.is_null() ? std::string() : c.body.dump());
        EXPECT_EQ(r.status, 400u) << r.body;
        // The full text is compared, so a 400 given for some other reason does not pass.
        EXPECT_EQ(r.error(), "path contains a NUL byte: " + c.shown);
        // Checked after every request, because the cases share one workspace and a change must be
        // tied to the request that made it.
        expect_untouched();
    }
    // The files cannot show what the daemon itself records, so workspaces, notes and terminals are
    // checked too; the one workspace is the one from SetUp.
    auto listed = server.get("/api/v1/workspaces");
    EXPECT_EQ(listed.json().size(), 1u) << listed.body;
    auto notes = server.get("/api/v1/workspaces/" + id + "/review/notes");
    EXPECT_EQ(notes.json().size(), 0u) << notes.body;
    EXPECT_TRUE(server.state.terminals->list_workspace_sessions(id).empty());
}

// A tool reports its refusal inside a successful reply: the HTTP status is 200 and the result has
// isError set.
TEST_F(NulPaths, EveryAgentToolRefusesAPathWithANul) {
    const std::vector<std::pair<std::string, json>> calls{
        {"lurvik_reveal_file", {{"workspace_id", id}, {"file_path", "a.txt" + kNul + "x"}}},
        {"lurvik_focus_review", {{"workspace_id", id}, {"file_path", "a.txt" + kNul + "x"}}},
        {"lurvik_add_review_note",
         {{"workspace_id", id}, {"file_path", "a.txt" + kNul}, {"line_number", 1}, {"body", "b"}}},
        {"lurvik_list_review_notes", {{"workspace_id", id}, {"file_path", "a.txt" + kNul}}},
        {"lurvik_open_workspace", {{"root_path", ws.string() + kNul + "/.."}}},
        {"lurvik_list_workspaces", {{"root_path", ws.string() + kNul + "/.."}}},
        {"lurvik_get_review_overview", {{"root_path", ws.string() + kNul + "/.."}}},
    };
    for (const auto& [name, arguments] : calls) {
        SCOPED_TRACE(name);
        json call{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "tools/call"},
                  {"params", {{"name", name}, {"arguments", arguments}}}};
        auto r = server.post("/api/v1/mcp", call.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
        const json result = r.json().at("result");
        EXPECT_TRUE(result.at("isError").get<bool>()) << r.body;
        // Only the start of the message is looked for, not the path after it.
        EXPECT_NE(result.at("content").at(0).at("text").get<std::string>().find("path contains a NUL byte: "),
                  std::string::npos)
            << r.body;
        expect_untouched();
    }
    // Still only SetUp's workspace: the open call with a NUL in its root added none.
    EXPECT_EQ(server.get("/api/v1/workspaces").json().size(), 1u);
}

}  // namespace
}  // namespace lurvik
