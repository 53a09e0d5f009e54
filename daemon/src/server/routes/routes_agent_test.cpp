// The agent routes through the daemon's HTTP service, with the real review store, git
// engine, workspace services and search, on repositories made with the git CLI.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mcp/mcp_status.h"
#include "mcp/mcp_tools.h"
#include "review/review_store.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::run_shell;
using testing::TempDir;
namespace http = boost::beast::http;
namespace events = proto::events;

// The daemon is configured with this token and send() presents the same one, so a request here is
// unauthorised when the header is left out, not because the values differ.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A test daemon over a fresh data directory (configured for port 7420), with every engine
// real and the watcher's command channel left for the test to read.
class AgentDaemon {
public:
    // Members are initialised in the order they are declared, not as listed here: dir_ must exist
    // before options() is given its path, and daemon_ before state is bound to the object inside
    // it. Moving either declaration breaks this.
    AgentDaemon() : daemon_(options(dir_.path())), state(daemon_.state) {}

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& data_dir() const { return state.config->data_dir; }

    // An empty content_type sends no Content-Type header at all, as the GET calls below do.
    // Passing false for authorised drops the bearer header, which is how the 401 case is made.
    testing::HttpReply send(http::verb method, const std::string& target, std::string body = {},
                            std::string content_type = "application/json", bool authorised = true) {
        testing::HeaderList headers;
        if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
        if (authorised) headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
        return daemon_.request(method, target, headers, std::move(body));
    }
    testing::HttpReply post(const json& message) { return send(http::verb::post, "/api/v1/mcp", message.dump()); }

    // A tools/call through the endpoint: whether it failed, and its text.
    struct ToolReply {
        bool is_error = false;
        std::string text;
        json value() const { return json::parse(text); }
    };
    // Runs one tool and unpacks result.content, which must be a single text item. A tool that
    // fails is still a successful JSON-RPC exchange: the status stays 200 and the failure shows in
    // isError, so callers check is_error. A protocol error has no "result" member, and at() then
    // throws and fails the test.
    ToolReply tool(const std::string& name, json arguments = json::object()) {
        auto reply = post({{"jsonrpc", "2.0"},
                           {"id", 7},
                           {"method", "tools/call"},
                           {"params", {{"name", name}, {"arguments", std::move(arguments)}}}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        const json message = json::parse(reply.body);
        const json& content = message.at("result").at("content");
        EXPECT_EQ(content.size(), 1u);
        EXPECT_EQ(content[0].at("type"), "text");
        return {message["result"]["isError"].get<bool>(), content[0]["text"].get<std::string>()};
    }

    // Everything emitted since the last call.
    std::vector<EnvelopePtr> events() {
        std::vector<EnvelopePtr> out;
        for (;;) {
            auto item = daemon_.events.try_receive();
            auto* envelope = std::get_if<EnvelopePtr>(&item);
            // The received item is a variant, and the first one that holds no envelope ends the
            // drain. Since what was read is gone from the receiver, a later call sees only newer
            // events; tests rely on this to tie events to a single step.
            if (!envelope) return out;
            out.push_back(*envelope);
        }
    }
    // Every watch request since the last call, as (id, root).
    std::vector<std::pair<std::string, std::string>> watches() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& cmd : daemon_.watcher_commands()) {
            // The prefix includes the space and is six characters long, so "unwatch id" does not
            // match. The rest is split at its first space only, which keeps a root with spaces
            // whole: "watch 12 /tmp/a b" gives ("12", "/tmp/a b").
            if (!cmd.starts_with("watch ")) continue;
            auto rest = cmd.substr(6);
            auto space = rest.find(' ');
            out.emplace_back(rest.substr(0, space), rest.substr(space + 1));
        }
        return out;
    }

private:
    // Static because it runs while daemon_ is still being constructed. The data goes in a
    // subfolder, so repositories made directly under dir() lie beside the daemon's own files and
    // not among them.
    static testing::TestDaemonOptions options(const std::filesystem::path& dir) {
        testing::TestDaemonOptions o;
        o.token = kToken;
        o.port = 7420;
        o.data_dir = dir / "data";
        return o;
    }

    // Declared before daemon_ so that it is destroyed after it: the daemon is gone before the
    // directory object it works in.
    TempDir dir_;
    testing::TestDaemon daemon_;

public:
    AppState& state;
};

// A repository: two committed files, one of them changed, one untracked file, and a
// second worktree on a branch of its own.
std::filesystem::path make_repository(const std::filesystem::path& parent) {
    const auto repo = parent / "repo";
    std::filesystem::create_directories(repo);
    // The order matters. README.md is rewritten and notes.txt created after the commit, so exactly
    // these two paths differ from HEAD while src/main.rs stays unchanged. The worktree path is
    // relative to the repository, so it lands beside it, at parent/feature.
    auto r = run_shell(repo,
                       "git init -q -b main && mkdir src && printf 'hello lurvik\\n' > README.md && "
                       "printf 'fn main() {}\\n' > src/main.rs && git add -A && git commit -q -m first && "
                       "printf 'hello lurvik\\nHello again\\n' > README.md && printf 'new\\n' > notes.txt && "
                       "git worktree add -q ../feature -b feature");
    EXPECT_EQ(r.status, 0) << r.out;
    return repo;
}

// The git CLI's count of changed paths (untracked included).
std::size_t git_changed_paths(const std::filesystem::path& repo) {
    // With --untracked-files=all git lists every untracked file instead of folding a new folder
    // into one line, so one line stands for one path. For a fresh make_repository the count is 2:
    // README.md and notes.txt.
    auto r = run_shell(repo, "git status --porcelain --untracked-files=all");
    std::istringstream in(r.out);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
}

// The smallest context that counts as a live editor: a workspace, a mode and perhaps a file. With
// nullopt the workspace is open but no file is.
events::ActiveEditorContext editing(std::string workspace_id, std::optional<std::string> file) {
    events::ActiveEditorContext c;
    c.workspace_id = std::move(workspace_id);
    c.mode = "code";
    c.active_file = std::move(file);
    return c;
}

// std::get throws when the envelope holds another kind of event, so this also checks the kind. The
// reference points into the envelope, so the caller has to keep the EnvelopePtr while using it.
const events::server_event::UiNavigate& ui_navigate(const EnvelopePtr& e) {
    return std::get<events::server_event::UiNavigate>(e->event);
}

// ---------------------------------------------------------------- the endpoint over HTTP

TEST(AgentRoutes, EndpointAnswersRepliesNotificationsAndRefusals) {
    AgentDaemon d;
    auto ping = d.post({{"jsonrpc", "2.0"}, {"method", "ping"}, {"id", 1}});
    EXPECT_EQ(ping.status, 200u);
    // Replies are compared as text, which also pins that they are compact and that their members
    // are sorted by name.
    EXPECT_EQ(ping.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(ping.header("Content-Type"), "application/json");

    // Method names are case-sensitive: "Ping" is unknown although "ping" was just answered. The id
    // comes back with its own type, here a string.
    auto unknown = d.post({{"jsonrpc", "2.0"}, {"id", "x"}, {"method", "Ping"}});
    EXPECT_EQ(unknown.body, R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":"x","jsonrpc":"2.0"})");

    // No reply, and nothing done: the tool of an id-less call does not run.
    const json silent[] = {
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "notifications/cancelled"}},
        {{"jsonrpc", "2.0"},
         {"method", "tools/call"},
         {"params", {{"name", "lurvik_open_workspace"}, {"arguments", {{"root_path", d.dir().string()}}}}}},
        json::array({{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}}),
    };
    // The second message has an id and still gets no reply, because its method is a notification.
    // The last is a batch of one notification, which yields an empty body and not an empty array.
    for (const auto& message : silent) {
        auto r = d.post(message);
        EXPECT_EQ(r.status, 202u) << message.dump();
        EXPECT_EQ(r.body, "") << message.dump();
        EXPECT_EQ(r.header("Content-Type"), "<absent>") << message.dump();
    }
    // The third message named an existing folder, so running it would have left a workspace in the
    // store. The empty list and the absent events together show that the tool did not run.
    EXPECT_TRUE(d.events().empty());
    EXPECT_TRUE(d.state.review_store->list_workspaces()->empty());

    // A batch is answered request by request; what is no JSON-RPC 2.0 request is refused.
    auto batch = d.post(json::array({{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}},
                                     {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                                     {{"jsonrpc", "1.0"}, {"id", 5}, {"method", "ping"}}}));
    // Three messages give two replies: the notification takes no place in the array, and the
    // request with the wrong version gets an error under its own id, 5, without spoiling the ping
    // beside it.
    EXPECT_EQ(batch.status, 200u);
    EXPECT_EQ(
        batch.body,
        R"([{"id":4,"jsonrpc":"2.0","result":{}},)"
        R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":5,"jsonrpc":"2.0"}])");
    // An object is no valid id and cannot be echoed, so the error carries a null id.
    auto object_id = d.post({{"jsonrpc", "2.0"}, {"id", {{"a", 1}}}, {"method", "ping"}});
    EXPECT_EQ(
        object_id.body,
        R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"},"id":null,"jsonrpc":"2.0"})");

    // The HTTP layer's refusals come before the protocol.
    auto not_json = d.send(http::verb::post, "/api/v1/mcp", "{\"id\":1,");
    EXPECT_EQ(not_json.status, 400u);
    EXPECT_TRUE(not_json.body.starts_with("Failed to parse the request body as JSON: ")) << not_json.body;
    // This and the next request have a body that parses as JSON. Had either reached the protocol,
    // the route would have answered 200 or 202; the 415 and 401 show that it was stopped earlier.
    EXPECT_EQ(d.send(http::verb::post, "/api/v1/mcp", R"({"id":1,"method":"ping"})", "text/plain").status, 415u);
    EXPECT_EQ(d.send(http::verb::post, "/api/v1/mcp", R"({"id":1,"method":"ping"})", "application/json", false).status,
              401u);

    // The streaming HTTP client's GET is turned away, which it tolerates.
    auto get = d.send(http::verb::get, "/api/v1/mcp", "", "");
    EXPECT_EQ(get.status, 405u);
    EXPECT_EQ(get.header("Allow"), "POST");
}

// Reads the status twice: first with nothing but the configuration to go by, then with a
// daemon.json in the data directory and an active context set.
TEST(AgentRoutes, StatusNamesTheRecordedAddressAndTheLiveContext) {
    AgentDaemon d;
    auto status = [&] {
        auto r = d.send(http::verb::get, "/api/v1/mcp/status", "", "");
        EXPECT_EQ(r.status, 200u);
        return r.body;
    };
    // The path depends on the machine running the test, so it is asked for rather than written
    // out, and dump() adds the JSON quotes and escapes that it has in the reply.
    const std::string binary = json(mcp::preferred_mcp_binary_path()).dump();
    EXPECT_EQ(status(),
              R"({"enabled":true,"daemon_binary_path":)" + binary +
                  R"(,"http_mcp_url":"http://127.0.0.1:7420/api/v1/mcp","tool_count":10,"has_active_context":false})");
    // Ties the tool_count in the text above to the tool table. Adding or removing a tool means
    // changing both numbers.
    EXPECT_EQ(mcp::tool_definitions().size(), 10u);

    testing::write_file(d.data_dir() / "daemon.json", R"({"pid":1,"bind":"0.0.0.0","port":7421})");
    d.state.set_active_context(editing("w", std::nullopt));
    const json after = json::parse(status());
    EXPECT_EQ(after["http_mcp_url"], "http://127.0.0.1:7421/api/v1/mcp");
    EXPECT_EQ(after["has_active_context"], true);
}

// ---------------------------------------------------------------- every tool on a repository

TEST(AgentTools, WithoutAnyWorkspace) {
    AgentDaemon d;
    auto context = d.tool("lurvik_get_active_context");
    // Having no context and no workspace is an ordinary answer with nulls and a zero count, not a
    // tool error.
    EXPECT_FALSE(context.is_error);
    EXPECT_EQ(context.value(), json::parse(R"({"active_context":null,"has_live_client":false,
                                               "open_review_notes_count":0,"workspace":null})"));
    const std::pair<const char*, const char*> failures[] = {
        {"lurvik_search", "Error: no open workspace in Lurvik; pass root_path or open a workspace in Lurvik first"},
        {"lurvik_focus_review",
         "Error: no open workspace in Lurvik; pass root_path or open a workspace in Lurvik first"},
        {"lurvik_resolve_review_note", "Error: note_id is required"},
        {"lurvik_reveal_file", "Error: file_path is required"},
        {"lurvik_open_workspace", "Error: root_path is required"},
        {"lurvik_nope", "Error: unknown MCP tool: lurvik_nope"},
    };
    // Each tool is called with no arguments. lurvik_reveal_file complains about its missing
    // file_path and not about the missing workspace, so required arguments are checked before a
    // workspace is looked for.
    for (const auto& [name, text] : failures) {
        auto r = d.tool(name);
        EXPECT_TRUE(r.is_error) << name;
        EXPECT_EQ(r.text, text) << name;
    }
    EXPECT_EQ(d.tool("lurvik_list_workspaces").value(), json::parse(R"({"workspaces":[],"worktrees":[]})"));
    EXPECT_TRUE(d.events().empty());
}

// The steps share one daemon and build on each other. Which workspace was opened last decides a
// later focus, and each events() call clears the receiver for the step after it, so moving a step
// can change what others expect.
TEST(AgentTools, OpenListAndNavigate) {
    AgentDaemon d;
    const auto repo = make_repository(d.dir());

    // Opening registers, watches and switches the live window (an event for every client).
    auto opened = d.tool("lurvik_open_workspace", {{"root_path", "  " + repo.string() + "/ "}, {"mode", "review"}});
    ASSERT_FALSE(opened.is_error) << opened.text;
    const json info = opened.value();
    const std::string id = info["id"];
    // The argument had blanks around it and a trailing slash; the root that is reported, stored
    // and watched has none of them.
    EXPECT_EQ(info["root_path"], repo.string());
    EXPECT_EQ(info["is_git_repo"], true);
    EXPECT_EQ(info["current_branch"], "main");
    EXPECT_EQ(info["changed_files"], git_changed_paths(repo));
    // Nothing has been marked as reviewed yet, so the changed and the unreviewed counts are the
    // same number, 2.
    EXPECT_EQ(info["unreviewed_files"], git_changed_paths(repo));
    EXPECT_TRUE(opened.text.starts_with("{\n  \"changed_files\": ")) << "indented, members sorted: " << opened.text;
    EXPECT_EQ(d.state.review_store->get_workspace(id)->root_path, repo);
    EXPECT_EQ(d.watches(), (std::vector<std::pair<std::string, std::string>>{{id, repo.string()}}));
    auto events = d.events();
    ASSERT_EQ(events.size(), 1u);
    // The envelope has no workspace id, which is what addresses it to every client; the workspace
    // to show is named inside the event.
    EXPECT_EQ(events[0]->workspace_id, std::nullopt);
    EXPECT_EQ(ui_navigate(events[0]).workspace_id, id);
    EXPECT_EQ(ui_navigate(events[0]).mode, "review");
    EXPECT_EQ(ui_navigate(events[0]).file_path, std::nullopt);

    // Again without switching: same id, no event.
    auto again = d.tool("lurvik_open_workspace", {{"root_path", repo.string()}, {"switch_ui", false}});
    // The plain path finds the record made from the padded one, since both come down to the same
    // root.
    EXPECT_EQ(again.value()["id"], id);
    EXPECT_TRUE(d.events().empty());

    // The worktrees as the git CLI lists them; the registered one is marked.
    auto listed = d.tool("lurvik_list_workspaces").value();
    ASSERT_EQ(listed["workspaces"].size(), 1u);
    EXPECT_EQ(listed["workspaces"][0]["id"], id);
    auto porcelain = run_shell(repo, "git worktree list --porcelain").out;
    // The porcelain format starts each worktree's block with "worktree " and its path, so dropping
    // those nine characters leaves the root. Sets are used because the order of the two lists does
    // not matter.
    std::set<std::string> git_roots, tool_roots;
    std::istringstream in(porcelain);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("worktree ")) git_roots.insert(line.substr(9));
    for (const auto& w : listed["worktrees"]) {
        tool_roots.insert(w["root_path"].get<std::string>());
        // The feature worktree exists on disk but has not been opened yet, so it is listed with a
        // null id. Opening it further down is what registers it.
        EXPECT_EQ(w["registered_workspace_id"], w["root_path"] == repo.string() ? json(id) : json(nullptr)) << w.dump();
    }
    EXPECT_EQ(tool_roots, git_roots);
    // Without this check two empty sets would count as equal.
    EXPECT_EQ(git_roots.size(), 2u);

    // Revealing: the path is confined to the workspace and must exist.
    auto revealed = d.tool("lurvik_reveal_file", {{"file_path", "/src/main.rs"}, {"line", 0}});
    ASSERT_FALSE(revealed.is_error) << revealed.text;
    EXPECT_EQ(revealed.value(), json({{"file_path", "src/main.rs"},
                                      {"line", 0},
                                      {"revealed", true},
                                      {"workspace_id", id},
                                      {"workspace_name", "repo"}}));
    events = d.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->workspace_id, std::nullopt);
    EXPECT_EQ(ui_navigate(events[0]).file_path, "src/main.rs");
    EXPECT_EQ(ui_navigate(events[0]).line, 0u);
    EXPECT_EQ(ui_navigate(events[0]).mode, "code");

    // The file outside really exists, so the refusal of its path below is about leaving the
    // workspace and not about a missing file.
    std::filesystem::create_directories(d.dir() / "outside");
    testing::write_file(d.dir() / "outside" / "secret.txt", "x");
    const std::pair<json, const char*> refused[] = {
        {{{"file_path", "missing.rs"}}, "Error: path not found: missing.rs"},
        {{{"file_path", "/"}}, "Error: path cannot be empty"},
        {{{"file_path", "../outside/secret.txt"}},
         "Error: invalid path traversal component in '../outside/secret.txt'"},
        {{{"file_path", "README.md"}, {"workspace_id", "nope"}, {"root_path", repo.string()}},
         "Error: workspace not found: nope"},
    };
    // A lone "/" has nothing left once the slash is stripped, hence the empty path error. In the
    // last case a valid root_path does not make up for the unknown workspace_id: the id decides.
    for (const auto& [args, text] : refused) {
        auto r = d.tool("lurvik_reveal_file", args);
        EXPECT_TRUE(r.is_error) << args.dump();
        EXPECT_EQ(r.text, text) << args.dump();
    }
    EXPECT_TRUE(d.events().empty()) << "a refused reveal emits nothing";
    // The other tools that take a path hold it inside the workspace the same way.
    for (const char* tool : {"lurvik_focus_review", "lurvik_add_review_note"}) {
        // Line number and body are filled in, so a missing argument cannot be the reason for the
        // refusal. The paths climb directly, after a leading slash, and after first entering a
        // folder that exists.
        for (const char* path : {"../outside/secret.txt", "/../../../etc/passwd", "src/../../outside/new.txt"}) {
            // By id: naming the root would count as opening it again, and the most recently opened
            // workspace is what a focus without arguments picks below.
            auto r = d.tool(tool, {{"workspace_id", id}, {"file_path", path}, {"line_number", 1}, {"body", "b"}});
            EXPECT_TRUE(r.is_error) << tool << " " << path << ": " << r.text;
        }
    }
    EXPECT_TRUE(d.events().empty()) << "nothing focused, no note stored";

    // Focusing follows the live editor's workspace, else the most recently opened one.
    auto other = d.tool("lurvik_open_workspace", {{"root_path", (d.dir() / "feature").string()}, {"switch_ui", false}});
    // The feature worktree is now the most recently opened workspace, and no active context is
    // set, so the focus without arguments goes there.
    const std::string other_id = other.value()["id"];
    auto focused = d.tool("lurvik_focus_review");
    EXPECT_EQ(focused.value(), json({{"baseline_ref", nullptr},
                                     {"file_path", nullptr},
                                     {"focused", true},
                                     {"line", nullptr},
                                     {"mode", "review"},
                                     {"workspace_id", other_id}}));
    // The live context names the first repository, which from here on wins over the later opened
    // worktree.
    d.state.set_active_context(editing(id, "README.md"));
    // Both leading slashes are stripped from the path. A line of -1 is no line number, so the
    // event carries none, while the focus itself still succeeds.
    focused = d.tool("lurvik_focus_review", {{"file_path", "//README.md"}, {"line", -1}, {"baseline_ref", "main"}});
    EXPECT_EQ(focused.value()["workspace_id"], id);
    events = d.events();
    // One event for each of the two focus calls. Opening the worktree adds none because it was
    // done with switch_ui off.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(ui_navigate(events[0]).workspace_id, other_id);
    const auto& nav = ui_navigate(events[1]);
    EXPECT_EQ(events[1]->workspace_id, std::nullopt);
    EXPECT_EQ(nav.workspace_id, id);
    EXPECT_EQ(nav.mode, "review");
    EXPECT_EQ(nav.file_path, "README.md");
    EXPECT_EQ(nav.line, std::nullopt);
    EXPECT_EQ(nav.baseline_ref, "main");

    auto context = d.tool("lurvik_get_active_context").value();
    EXPECT_EQ(context["has_live_client"], true);
    EXPECT_EQ(context["active_context"]["active_file"], "README.md");
    EXPECT_EQ(context["workspace"]["id"], id);
    // The count is still zero because each attempt to add a note above was refused before anything
    // was stored.
    EXPECT_EQ(context["open_review_notes_count"], 0);
}

// An agent asking about a workspace whose folder was moved away is told so, the folder named,
// never an empty overview or no matches.
TEST(AgentTools, AMovedAwayFolderIsAnErrorThatNamesIt) {
    AgentDaemon d;
    const auto repo = make_repository(d.dir());
    const std::string id =
        d.tool("lurvik_open_workspace", {{"root_path", repo.string()}, {"switch_ui", false}}).value()["id"];
    // The folder is moved after it was registered, so the store still has the record and its old
    // root; only the look at the disk can notice the change.
    std::filesystem::rename(repo, d.dir() / "elsewhere");
    const std::string gone = "Error: workspace folder not found: " + repo.string() + " (moved or deleted)";
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"lurvik_get_review_overview", {{"workspace_id", id}}},
             {"lurvik_search", {{"workspace_id", id}, {"query", "hello"}}},
             {"lurvik_reveal_file", {{"workspace_id", id}, {"file_path", "README.md"}}},
         }) {
        // All three tools give the same text. For lurvik_reveal_file this means the folder is
        // checked before the file, or the message would be about README.md.
        SCOPED_TRACE(name);
        const auto reply = d.tool(name, args);
        EXPECT_TRUE(reply.is_error);
        EXPECT_EQ(reply.text, gone);
    }
}

// Follows two notes through adding, resolving and listing, then checks the overview and the search
// on the same repository. The counts depend on exactly these two notes, so a note added in between
// would shift them.
TEST(AgentTools, NotesOverviewAndSearch) {
    AgentDaemon d;
    const auto repo = make_repository(d.dir());
    const std::string id =
        d.tool("lurvik_open_workspace", {{"root_path", repo.string()}, {"switch_ui", false}}).value()["id"];

    // Adding: stored in the real database, announced to the workspace's clients only.
    auto added = d.tool("lurvik_add_review_note", {{"file_path", "/README.md"},
                                                   {"line_number", 0},
                                                   {"body", "why twice?"},
                                                   {"hunk_hash", "  "},
                                                   {"code_snippet", "  "}});
    ASSERT_FALSE(added.is_error) << added.text;
    EXPECT_TRUE(added.text.starts_with("{\n  \"created\": true,\n  \"note\": {\n    \"body\": \"why twice?\","))
        << added.text;
    const json note = added.value()["note"];
    EXPECT_EQ(note["file_path"], "README.md");
    EXPECT_EQ(note["line_number"], 1);
    EXPECT_EQ(note["hunk_hash"], nullptr);
    EXPECT_EQ(note["code_snippet"], "  ");
    EXPECT_EQ(note["status"], "Open");
    EXPECT_EQ(d.state.review_store->get_review_note(note["id"].get<std::string>())->body, "why twice?");
    auto events = d.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->workspace_id, id);
    EXPECT_EQ(std::get<events::server_event::ReviewNotesChanged>(events[0]->event).file_path, "README.md");

    const std::pair<json, const char*> incomplete[] = {
        {{{"line_number", 2}, {"body", "b"}}, "Error: file_path is required"},
        {{{"file_path", "a"}, {"line_number", "12"}, {"body", "b"}}, "Error: line_number is required"},
        {{{"file_path", "a"}, {"line_number", 2}, {"body", " "}}, "Error: body is required"},
    };
    // The number sent as the string "12" is not converted and counts as missing, and so does a
    // body of blanks. The file "a" does not exist in the repository, yet the argument errors come
    // first.
    for (const auto& [args, text] : incomplete)
        EXPECT_EQ(d.tool("lurvik_add_review_note", args).text, text) << args.dump();
    d.tool("lurvik_add_review_note", {{"file_path", "src/main.rs"}, {"line_number", 1}, {"body", "fine"}});
    // Throws away the event of the second note, so that the single event expected below can only
    // be the one from resolving.
    d.events();

    // Resolving finds the note by id alone.
    auto resolved = d.tool("lurvik_resolve_review_note", {{"note_id", note["id"]}, {"resolution_note", "explained"}});
    ASSERT_FALSE(resolved.is_error) << resolved.text;
    EXPECT_EQ(resolved.value()["updated"], true);
    EXPECT_EQ(resolved.value()["note"]["status"], "Resolved");
    EXPECT_EQ(resolved.value()["note"]["resolution_note"], "explained");
    events = d.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->workspace_id, id);
    EXPECT_EQ(std::get<events::server_event::ReviewNotesChanged>(events[0]->event).file_path, "README.md");
    // An unknown id is an error that names it.
    EXPECT_EQ(d.tool("lurvik_resolve_review_note", {{"note_id", "gone"}}).text, "Error: review note not found: gone");

    // Listing by status and exact path.
    const std::tuple<json, std::size_t> listings[] = {
        {json::object(), 1u},
        {{{"status", " All "}}, 2u},
        {{{"status", "resolved"}}, 1u},
        {{{"status", "RESOLVED"}}, 1u},  // not a status name: Open
        {{{"status", "all"}, {"file_path", "/README.md"}}, 1u},
        {{{"status", "all"}, {"file_path", "//"}}, 0u},
    };
    // At this point README.md has the resolved note and src/main.rs the open one. No status means
    // Open, giving 1, and " All " is trimmed and gives both. A file_path of "//" is stripped to
    // nothing but still filters: it matches no note, giving 0 and not 2.
    for (const auto& [args, count] : listings) {
        auto r = d.tool("lurvik_list_review_notes", args).value();
        EXPECT_EQ(r["count"], count) << args.dump();
        EXPECT_EQ(r["notes"].size(), count) << args.dump();
        EXPECT_EQ(r["workspace_root"], repo.string());
    }

    // The overview against the git CLI's view of the working tree.
    auto overview = d.tool("lurvik_get_review_overview").value();
    EXPECT_EQ(overview["workspace_id"], id);
    // Only the note on src/main.rs is still open.
    EXPECT_EQ(overview["open_notes_count"], 1);
    EXPECT_EQ(overview["overview"]["baseline_ref"], "HEAD");
    EXPECT_EQ(overview["overview"]["total_files"], git_changed_paths(repo));
    std::set<std::string> paths;
    for (const auto& f : overview["overview"]["files"]) paths.insert(f["path"].get<std::string>());
    // A note does not put a file on the list: src/main.rs has one but equals HEAD, so it is
    // absent. The untracked notes.txt is there.
    EXPECT_EQ(paths, (std::set<std::string>{"README.md", "notes.txt"}));
    auto tree = d.tool("lurvik_get_review_overview", {{"baseline_ref", "nonexistent-ref"}});
    EXPECT_TRUE(tree.is_error) << "an unknown baseline is refused: " << tree.text;
    EXPECT_NE(tree.text.find("baseline 'nonexistent-ref' does not resolve"), std::string::npos) << tree.text;

    // Searching the files on disk.
    auto found = d.tool("lurvik_search", {{"query", "hello"}, {"max_results", 10}}).value();
    EXPECT_EQ(found["workspace_id"], id);
    EXPECT_EQ(found["result"]["query"], "hello");
    // Case is ignored by default, so "hello lurvik" and "Hello again" both match, two lines of one
    // file. With case_sensitive below, "Hello" finds just the second.
    EXPECT_EQ(found["result"]["total_matches"], 2) << found.dump();
    ASSERT_EQ(found["result"]["files"].size(), 1u);
    EXPECT_EQ(found["result"]["files"][0]["path"], "README.md");
    auto exact = d.tool("lurvik_search", {{"query", "Hello"}, {"case_sensitive", true}, {"max_results", 0}}).value();
    // Asking for max_results 0 does not mean no results: the match is still returned.
    EXPECT_EQ(exact["result"]["total_matches"], 1);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(
        d.tool("lurvik_search", {{"query", "("}, {"is_regex", true}}).text.rfind("Error: invalid search regex: ", 0),
        0u);
    EXPECT_EQ(d.tool("lurvik_search", {{"query", " "}}).text, "Error: query is required");
    // One byte more than the limit of 1024.
    EXPECT_EQ(d.tool("lurvik_search", {{"query", std::string(1025, 'q')}}).text,
              "Error: search query too long: 1025 bytes, at most 1024");

    // The page's bound, last (a note it adds would change the counts above): no line past the
    // file's end (README.md has two lines).
    EXPECT_EQ(d.tool("lurvik_add_review_note", {{"file_path", "README.md"}, {"line_number", 3}, {"body", "b"}}).text,
              "Error: line 3 is beyond the end of README.md (2 lines)");
    EXPECT_FALSE(
        d.tool("lurvik_add_review_note", {{"file_path", "README.md"}, {"line_number", 2}, {"body", "b"}}).is_error);
}

// A partial clone whose promisor remote is gone: the overview names the files whose content is
// not present, their lines and every sum over them unknown, never none.
TEST(AgentTools, OverviewSaysWhichContentIsNotPresent) {
    AgentDaemon d;
    auto made =
        run_shell(d.dir(),
                  "git init -q -b main origin && cd origin && seq 1 9 > f.txt && git add . && git commit -qm one && "
                  "echo 10 >> f.txt && git commit -qam two && git config uploadpack.allowFilter true && cd .. && "
                  "git clone -q --filter=blob:none \"file://$PWD/origin\" repo && cd repo && "
                  "git reset -q --soft HEAD~1 && echo new > new.txt && cd .. && mv origin origin.gone");
    ASSERT_EQ(made.status, 0) << made.out;
    const auto repo = d.dir() / "repo";
    const auto git = run_shell(repo, "git --no-optional-locks diff HEAD --numstat");
    // Checks the setup with git itself first: the numstat needs the old content and has to fail on
    // it. If it did not, the nulls expected below would have no cause.
    EXPECT_NE(git.out.find("could not fetch "), std::string::npos) << git.out;
    ASSERT_FALSE(d.tool("lurvik_open_workspace", {{"root_path", repo.string()}, {"switch_ui", false}}).is_error);

    const auto reply = d.tool("lurvik_get_review_overview");
    ASSERT_FALSE(reply.is_error) << reply.text;
    const json o = reply.value()["overview"];
    // One unknown file makes the whole sum unknown: new.txt has a known single added line, yet the
    // total is null and not 1.
    EXPECT_TRUE(o["total_additions"].is_null()) << reply.text;
    EXPECT_TRUE(o["total_deletions"].is_null());
    ASSERT_EQ(o["files"].size(), 2u) << reply.text;
    const json& f = o["files"][0];
    EXPECT_EQ(f["path"], "f.txt");
    EXPECT_TRUE(f["additions"].is_null());
    EXPECT_TRUE(f["deletions"].is_null());
    EXPECT_NE(f["not_present"].get<std::string>().find("not present in this partial clone: could not fetch "),
              std::string::npos)
        << f.dump();
    EXPECT_EQ(o["files"][1]["path"], "new.txt");
    // The file beside it is counted as usual, since its content is on disk and there is no old
    // version to fetch.
    EXPECT_EQ(o["files"][1]["additions"], 1);
    EXPECT_TRUE(o["files"][1]["not_present"].is_null());
}

}  // namespace
}  // namespace lurvik
