// Terminal routes and the terminal WebSocket, through the real server over real sockets,
// with real shells (/bin/sh) in pseudo-terminals.
#include "server/terminal_ws.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "review/review_store.h"
#include "server/testing/test_daemon.h"
#include "state/event_bus.h"

namespace lurvik {
namespace {

namespace se = proto::events::server_event;
namespace http = boost::beast::http;
using nlohmann::json;
using Frame = testing::WsClient::Frame;

class TerminalApi : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SHELL", "/bin/sh", 1);
        root = std::filesystem::canonical(dir.path()) / "repo";
        std::filesystem::create_directories(root / "sub");
        testing::write_file(root / "file.txt", "x\n");
        testing::TestDaemonOptions options;
        options.data_dir = dir.path() / "data";
        options.assembled = true;
        options.served = true;
        server = std::make_unique<testing::TestDaemon>(std::move(options));
        workspace_id = server->state.review_store->upsert_workspace(root)->id;
    }
    void TearDown() override { server.reset(); }

    testing::HttpReply call(http::verb method, const std::string& path, std::string body = {}) {
        return server->send(method, "/api/v1" + path, std::move(body));
    }
    json create(const std::string& body = "{}") {
        auto r = call(http::verb::post, "/workspaces/" + workspace_id + "/terminals", body);
        EXPECT_EQ(r.status, 200u) << r.body;
        return json::parse(r.body);
    }
    std::unique_ptr<testing::WsClient> attach(const std::string& session_id) {
        return std::make_unique<testing::WsClient>(server->port(),
                                                   "/api/v1/terminals/" + session_id + "/ws?token=" + server->token());
    }
    // Every envelope the bus still holds.
    std::vector<EnvelopePtr> events() { return server->state.event_bus->subscribe(0).second; }

    testing::TempDir dir;
    std::filesystem::path root;
    std::unique_ptr<testing::TestDaemon> server;
    std::string workspace_id;
};

// Reads frames until a text frame satisfying `want`; binary frames are gathered into `output`.
json read_text_until(testing::WsClient& c, const std::function<bool(const json&)>& want,
                     std::string* output = nullptr) {
    for (;;) {
        auto f = c.read_frame();
        if (!f.text) {
            if (output) *output += f.bytes;
            continue;
        }
        auto j = json::parse(f.bytes);
        if (want(j)) return j;
    }
}

json read_text(testing::WsClient& c, std::string* output = nullptr) {
    return read_text_until(
        c, [](const json&) { return true; }, output);
}

// Reads until the gathered output contains `needle`; text frames are returned in order.
std::vector<json> read_output_until(testing::WsClient& c, std::string& output, const std::string& needle) {
    std::vector<json> texts;
    while (output.find(needle) == std::string::npos) {
        auto f = c.read_frame();
        if (f.text) texts.push_back(json::parse(f.bytes));
        else output += f.bytes;
    }
    return texts;
}

bool is_type(const json& j, const char* type) { return j.value("type", "") == type; }

TEST_F(TerminalApi, RoutesListCreateResizeCloseWithTheirEvents) {
    auto empty = call(http::verb::get, "/workspaces/" + workspace_id + "/terminals");
    EXPECT_EQ(empty.status, 200u);
    EXPECT_EQ(empty.body, "[]");
    auto unknown = call(http::verb::get, "/workspaces/nope/terminals");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(json::parse(unknown.body)["error"], "workspace not found: nope");

    auto first = create();
    EXPECT_EQ(first["workspace_id"], workspace_id);
    EXPECT_EQ(first["shell"], "/bin/sh");
    EXPECT_EQ(first["title"], "sh");
    EXPECT_EQ(first["cwd"], root.string());
    EXPECT_EQ(first["cols"], 100);
    EXPECT_EQ(first["rows"], 28);
    EXPECT_EQ(first["exited"], false);
    EXPECT_TRUE(first["exit_code"].is_null());

    // Announced before the reply, tagged with the workspace.
    auto announced = events();
    ASSERT_FALSE(announced.empty());
    const auto& last = *announced.back();
    ASSERT_TRUE(std::holds_alternative<se::TerminalUpdated>(last.event));
    EXPECT_EQ(std::get<se::TerminalUpdated>(last.event).session.id, first["id"]);
    EXPECT_EQ(last.workspace_id, workspace_id);

    auto second = create(R"({"cols":5,"rows":1000,"title":"  build ","cwd":"sub"})");
    EXPECT_EQ(second["cols"], 20);
    EXPECT_EQ(second["rows"], 250);
    EXPECT_EQ(second["title"], "build");
    EXPECT_EQ(second["cwd"], (root / "sub").string());

    auto listed = json::parse(call(http::verb::get, "/workspaces/" + workspace_id + "/terminals").body);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first["id"]);
    EXPECT_EQ(listed[1]["title"], "build");

    struct Refusal {
        std::string path, body;
        unsigned status;
        std::string error;
    };
    const std::string terminals = "/workspaces/" + workspace_id + "/terminals";
    for (const auto& r : std::vector<Refusal>{
             {terminals, R"({"cwd":"file.txt"})", 400,
              "terminal working path is not a directory: " + (root / "file.txt").string()},
             {terminals, R"({"cwd":"missing"})", 404,
              "terminal working directory not found: " + (root / "missing").string()},
             {"/workspaces/nope/terminals", "{}", 404, "workspace not found: nope"},
         }) {
        auto reply = call(http::verb::post, r.path, r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(json::parse(reply.body)["error"], r.error) << r.body;
    }
    // A body that cannot be read is refused before the workspace is looked up.
    auto malformed = call(http::verb::post, "/workspaces/nope/terminals", R"({"cols":70000})");
    EXPECT_NE(malformed.status, 404u);
    EXPECT_GE(malformed.status, 400u);

    const std::string id = first["id"];
    auto resized = call(http::verb::post, "/terminals/" + id + "/resize", R"({"cols":10,"rows":3})");
    EXPECT_EQ(resized.status, 200u);
    EXPECT_EQ(json::parse(resized.body)["cols"], 20);
    EXPECT_EQ(json::parse(resized.body)["rows"], 5);
    auto resize_unknown = call(http::verb::post, "/terminals/nope/resize", R"({"cols":80,"rows":24})");
    EXPECT_EQ(resize_unknown.status, 404u);
    EXPECT_EQ(json::parse(resize_unknown.body)["error"], "terminal session not found: nope");
    EXPECT_TRUE(std::holds_alternative<se::TerminalUpdated>(events().back()->event)) << "a resize emits nothing";

    auto deleted = call(http::verb::delete_, "/terminals/" + id);
    EXPECT_EQ(deleted.status, 200u);
    EXPECT_EQ(deleted.body, R"({"deleted":true})");
    const auto& removed = *events().back();
    ASSERT_TRUE(std::holds_alternative<se::TerminalRemoved>(removed.event));
    EXPECT_EQ(std::get<se::TerminalRemoved>(removed.event).session_id, id);
    EXPECT_EQ(removed.workspace_id, workspace_id);
    auto again = call(http::verb::delete_, "/terminals/" + id);
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(json::parse(again.body)["error"], "terminal session not found: " + id);
}

TEST_F(TerminalApi, SocketRoundTripThroughTheShell) {
    const std::string id = create()["id"];
    auto c = attach(id);
    std::string output;
    auto meta = read_text(*c, &output);
    ASSERT_TRUE(is_type(meta, "Meta")) << meta;
    EXPECT_EQ(meta["payload"]["session"]["id"], id);

    // Text input, then binary input; the echo of the typed line does not hold the result.
    c->send_text(json{{"type", "Input"}, {"payload", {{"data", "echo $((6*7))\n"}}}}.dump());
    read_output_until(*c, output, "42\r\n");
    c->send_binary("echo $((7*8))\n");
    read_output_until(*c, output, "56\r\n");

    // Garbage is ignored, a control-frame ping gets no text frame, a Ping gets a Pong.
    c->send_text("hello");
    c->ping();
    c->send_text(R"({"type":"Ping"})");
    auto pong = read_text(*c, &output);
    EXPECT_EQ(pong.dump(), R"({"type":"Pong"})");

    // A resize from the socket comes back as Meta with the clamped size, and the
    // terminal really has it.
    c->send_text(R"({"payload":{"cols":10,"rows":3},"type":"Resize"})");
    auto resized = read_text(*c, &output);
    ASSERT_TRUE(is_type(resized, "Meta")) << resized;
    EXPECT_EQ(resized["payload"]["session"]["cols"], 20);
    EXPECT_EQ(resized["payload"]["session"]["rows"], 5);
    c->send_binary("stty size\n");
    read_output_until(*c, output, "5 20\r\n");

    // A second socket: a resize by the route reaches both as Meta.
    auto other = attach(id);
    read_text_until(*other, [](const json& j) { return is_type(j, "Meta"); });
    ASSERT_EQ(call(http::verb::post, "/terminals/" + id + "/resize", R"({"cols":90,"rows":30})").status, 200u);
    for (auto* client : {c.get(), other.get()}) {
        auto m = read_text(*client);
        ASSERT_TRUE(is_type(m, "Meta")) << m;
        EXPECT_EQ(m["payload"]["session"]["cols"], 90);
    }
    c->close();
    // The session outlives its sockets.
    auto listed = json::parse(call(http::verb::get, "/workspaces/" + workspace_id + "/terminals").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["exited"], false);
}

TEST_F(TerminalApi, ExitFrameCarriesTheCodeLiveAndOnAttach) {
    const std::string id = create()["id"];
    auto c = attach(id);
    std::string output;
    read_text_until(
        *c, [](const json& j) { return is_type(j, "Meta"); }, &output);
    c->send_binary("echo bye\n");
    read_output_until(*c, output, "bye\r\n");
    c->send_binary("exit 3\n");
    auto exit_frame = read_text(*c, &output);
    EXPECT_EQ(exit_frame.dump(), R"({"payload":{"exit_code":3},"type":"Exit"})");
    auto meta = read_text(*c, &output);
    ASSERT_TRUE(is_type(meta, "Meta")) << meta;
    EXPECT_EQ(meta["payload"]["session"]["exited"], true);
    EXPECT_EQ(meta["payload"]["session"]["exit_code"], 3);

    // Input to the exited shell is dropped without a reply; the socket stays open.
    c->send_binary("echo more\n");
    c->send_text(R"({"type":"Ping"})");
    EXPECT_EQ(read_text(*c).dump(), R"({"type":"Pong"})");

    // A later client gets the scrollback, the exited record, then Exit.
    auto late = attach(id);
    auto scrollback = late->read_frame();
    EXPECT_FALSE(scrollback.text);
    EXPECT_NE(scrollback.bytes.find("bye\r\n"), std::string::npos);
    auto late_meta = json::parse(late->read_frame().bytes);
    EXPECT_TRUE(is_type(late_meta, "Meta"));
    EXPECT_EQ(late_meta["payload"]["session"]["exit_code"], 3);
    EXPECT_EQ(json::parse(late->read_frame().bytes).dump(), R"({"payload":{"exit_code":3},"type":"Exit"})");
}

// Attached while a numbered 200,000-byte stream runs (held half-way until the attach is made,
// so it falls in the middle however slow the machine): the scrollback frame and the live frames
// after it hold every line exactly once, in order. (Lines are long so the stream stays well
// under the 512 events a slow client may fall behind.)
TEST_F(TerminalApi, AttachInTheMiddleLosesAndRepeatsNothing) {
    constexpr int kLines = 200;
    constexpr std::size_t kWidth = 1000;
    const std::string id = create(
        R"({"initial_command":"i=0; while [ $i -lt 200 ]; do printf '%05d%0995d\\n' $i 0; [ $i -eq 99 ] && until [ -e go ]; do sleep 0.02; done; i=$((i+1)); done; echo fin''ished"})")
        ["id"];
    // A first client watches until the pause.
    {
        auto watcher = attach(id);
        std::string seen;
        read_output_until(*watcher, seen, "\r\n00099");
    }
    auto c = attach(id);
    auto first = c->read_frame();
    testing::write_file(root / "go", "");
    ASSERT_FALSE(first.text);
    std::string output = first.bytes;
    const std::size_t scrollback_size = output.size();
    EXPECT_LE(scrollback_size, 131072u);
    read_output_until(*c, output, "finished\r\n");
    EXPECT_GT(output.size(), scrollback_size + 1000) << "the stream ended before the attach; no seam was checked";

    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(output.substr(at, end - at));
    std::vector<int> numbers;
    bool first_numbered = true;
    for (const auto& line : lines) {
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
        // The oldest line may have been cut by the scrollback's limit.
        if (std::exchange(first_numbered, false) && line.size() != kWidth) continue;
        ASSERT_EQ(line.size(), kWidth) << "after line " << (numbers.empty() ? -1 : numbers.back());
        numbers.push_back(std::stoi(line.substr(0, 5)));
    }
    ASSERT_FALSE(numbers.empty());
    for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_EQ(numbers.back(), kLines - 1);
}

TEST_F(TerminalApi, UnknownSessionIsRefusedWithoutUpgrade) {
    auto r =
        testing::http_request(server->port(), http::verb::get, "/api/v1/terminals/nope/ws?token=" + server->token(),
                              {{"Connection", "Upgrade"},
                               {"Upgrade", "websocket"},
                               {"Sec-WebSocket-Version", "13"},
                               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(json::parse(r.body)["error"], "terminal session not found: nope");
}

TEST_F(TerminalApi, ClosingALiveSessionEndsItsSocketsWithoutExit) {
    const std::string id = create()["id"];
    auto c = attach(id);
    std::string output;
    read_text_until(
        *c, [](const json& j) { return is_type(j, "Meta"); }, &output);
    c->send_binary("echo ready-$((1+1))\n");
    read_output_until(*c, output, "ready-2\r\n");
    ASSERT_EQ(call(http::verb::delete_, "/terminals/" + id).status, 200u);
    // What is still pending may arrive; then the socket ends with a close, never an Exit.
    boost::system::error_code ended;
    for (;;) {
        try {
            auto f = c->read_frame();
            if (f.text) ADD_FAILURE() << "unexpected text frame " << f.bytes;
        } catch (const boost::system::system_error& e) {
            ended = e.code();
            break;
        }
    }
    EXPECT_EQ(ended, boost::beast::websocket::error::closed);
    EXPECT_EQ(call(http::verb::get, "/workspaces/" + workspace_id + "/terminals").body, "[]");
}

}  // namespace
}  // namespace lurvik
