// The command table through the page transport, with a recording window shell and a
// fake transport that keeps the scripts the bridge would run in the pages.

#include "page/page_bridge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth.h"
#include "page/fake_page_transport.h"
#include "platform/fake_window_shell.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {
namespace {

// Real programs, for the tests of this file.
SystemProcessRunner processes;

namespace fs = std::filesystem;
using lurvik::testing::FakeHealthServer;
using lurvik::testing::TempDir;
using lurvik::testing::wait_for;
using testing::FakePageTransport;
using testing::FakeWindowShell;
using testing::Settled;

// The fake health server answers as pid 1; the supervisor takes it for the daemon daemon.json
// names, as the kernel would show a real daemon holding its port.
class PidOneIsOurDaemon final : public DaemonPidCheck {
public:
    bool is_daemon_of_this_user(std::uint32_t pid) override { return pid == 1; }
    // The port is ignored, so pid 1 passes as the listener wherever the fake health server happens
    // to listen.
    bool holds_listener(std::uint32_t pid, std::uint16_t) override { return pid == 1; }
};

// Builds the command table and bridge over fakes, so a test posts a message as a page would and
// reads the settled answer. Members are destroyed in reverse order: the bridge, which keeps a
// reference to the table, is declared after it and goes first.
struct BridgeFixture : ::testing::Test {
    TempDir tmp;
    FakeWindowShell shell;
    FakePageTransport transport;
    TaskRunner tasks;
    RemoteTunnels tunnels;
    std::unique_ptr<Updater> updater;
    std::optional<FakeHealthServer> health;
    PidOneIsOurDaemon pid_check;
    std::unique_ptr<DaemonSupervisor> supervisor;
    std::unique_ptr<CommandTable> table;
    std::unique_ptr<PageBridge> bridge;
    // One "label name" entry for each window-shell command that got past the bridge's grant; a
    // refused command must leave no entry here.
    std::vector<std::string> shell_commands_run;
    // Read through a callback at each query, so a test can change it after SetUp; empty stands for
    // a service that gives no answer.
    std::optional<bool> screen_reader;
    long next_id = 1;

    void SetUp() override {
        // Started first because its port goes into both the supervisor's config and the daemon
        // info written below.
        health.emplace([](int) { return FakeHealthServer::health("0.5.1", 1, "local"); });
        SupervisorConfig config;
        config.port = health->port();
        config.data_dir = tmp / "data";
        fs::create_directories(config.data_dir);
        // Pid, version and mode repeat what the health server answers (1, "0.5.1", "local"), so
        // the file and the running server describe the same daemon.
        ASSERT_TRUE(write_daemon_info(config.data_dir, {1, "127.0.0.1", health->port(), "0.5.1", "local", 0}));
        config.exe_dir = tmp / "MacOS";
        // Neither source finds anything, whatever network the test machine is on; the null
        // tailscaleIp expected below rests on this.
        config.tailscale = {[] { return std::optional<nlohmann::json>(); },
                            [] { return std::vector<boost::asio::ip::address_v4>{}; }};
        supervisor = std::make_unique<DaemonSupervisor>(
            config, SupervisorPorts{system_process_launcher(), pid_check, system_daemon_health_client()});
        // Fixed host name and LAN address, so the status test can compare exact values.
        HostStatusSources host{[] { return std::string("test-host"); },
                               [] { return std::optional<std::string>("192.168.7.7"); }};
        UpdaterConfig updates = default_updater_config();
        // A path outside any .app bundle; the update test relies on it to get "dev_build" and the
        // refusal to install.
        updates.executable = tmp / "bin" / "lurvik-desktop";
        updater = std::make_unique<Updater>(updates, UpdaterPorts{system_process_launcher(), processes, [] {}, [] {}});
        PeerProber no_peers = [](const std::string&, std::uint16_t, std::chrono::milliseconds) {
            return std::optional<proto::HealthResp>();
        };
        table = std::make_unique<CommandTable>(CommandServices{shell, *supervisor, host, tasks, tunnels, *updater,
                                                               no_peers, [this] { return screen_reader; }});
        // Stands in for the shell's own commands: it records the call, answers null and returns
        // true, which tells the bridge that the command is offered.
        bridge = std::make_unique<PageBridge>(*table, transport.sink(), [this](Invocation& inv) {
            shell_commands_run.push_back(inv.window_label + " " + inv.name);
            inv.respond({true, "null"});
            return true;
        });
        // Takes index 0 in the fake's window list, so a terminal window opened later is found at
        // index 1.
        shell.add_window("main", true);
    }
    // Waits for running tasks while all members still exist. The table and supervisor are declared
    // after the task runner and so are destroyed before it; a task still at work then could reach
    // them too late.
    void TearDown() override { tasks.join_all(); }

    // Posts a well-formed message with the right key and returns its id without waiting. The page
    // address can be varied on its own, so that a refusal can be traced to it alone.
    long call(const std::string& cmd, const nlohmann::json& args, const std::string& label = "main",
              const std::string& page = "lurvik://localhost/index.html") {
        long id = next_id++;
        bridge->on_message(
            label, page,
            nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}, {"key", PageBridge::frame_key()}}.dump());
        return id;
    }
    // Posts from the application's own page and waits for the answer with the same id.
    Settled invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                   const std::string& label = "main") {
        return transport.wait_reply(call(cmd, args, label));
    }
};

// The names differ from real commands by one capital, one letter more or one letter less, or are
// empty or a bare prefix ("dock" of dock_terminal_window), so a lookup by anything but the exact
// name would show.
TEST_F(BridgeFixture, UnknownNamesAreRejectedAndNothingRuns) {
    for (std::string name : {"Get_daemon_connection", "get_daemon_connections", "get_daemon_connectio", "", "dock"}) {
        auto r = invoke(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, "command " + name + " not found");
    }
    EXPECT_TRUE(shell.log_snapshot().empty());
}

// Each row breaks one argument: absent, of the wrong type, or spelled target_url where targetUrl
// is wanted. An optional argument such as sessionId takes null but not a number, while a required
// string refuses null.
TEST_F(BridgeFixture, ArgumentErrorsRejectBeforeTheBodyRuns) {
    struct Case {
        std::string cmd;
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {"set_local_host_network_mode", nlohmann::json::object(),
         "invalid args `mode` for command `set_local_host_network_mode`: command set_local_host_network_mode missing "
         "required key mode"},
        {"set_local_host_network_mode",
         {{"mode", 3}},
         "invalid args `mode` for command `set_local_host_network_mode`: expected a string"},
        {"open_remote_tunnel",
         {{"target_url", "http://x"}},
         "invalid args `targetUrl` for command `open_remote_tunnel`: command open_remote_tunnel missing required key "
         "targetUrl"},
        {"set_liquid_glass",
         {{"enabled", true}},
         "invalid args `isDark` for command `set_liquid_glass`: command set_liquid_glass missing required key isDark"},
        {"open_terminal_window",
         {{"workspaceId", "w"}, {"sessionId", 5}, {"isDark", true}},
         "invalid args `sessionId` for command `open_terminal_window`: expected a string or null"},
        {"set_appearance_mode",
         {{"mode", nullptr}},
         "invalid args `mode` for command `set_appearance_mode`: expected a string"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd;
        EXPECT_EQ(r.value, c.error);
    }
    // A network mode that is accepted gets written to this file, so its absence shows that the
    // command stopped at its arguments.
    EXPECT_FALSE(fs::exists(tmp / "data" / "host-settings.json"));
    EXPECT_TRUE(shell.log_snapshot().empty());
}

TEST_F(BridgeFixture, DaemonConnectionAndHostStatusAnswerTheirRecords) {
    auto r = invoke("get_daemon_connection");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(
        r.value.dump(),
        fmt::format(R"({{"baseUrl":"http://127.0.0.1:{0}","token":"","wsUrl":"ws://127.0.0.1:{0}/api/v1/ws?token="}})",
                    health->port()));
    // The mode is trimmed and lowercased before use: " LOCAL " is answered and stored as "local".
    auto status = invoke("set_local_host_network_mode", {{"mode", " LOCAL "}});
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["networkMode"], "local");
    EXPECT_EQ(status.value["hostname"], "test-host");
    EXPECT_EQ(status.value["lanIp"], "192.168.7.7");
    EXPECT_TRUE(status.value["tailscaleIp"].is_null());
    // Compared as exact text, so the indentation and the final newline count too.
    EXPECT_EQ(lurvik::testing::slurp(tmp / "data" / "host-settings.json"), "{\n  \"network_mode\": \"local\"\n}\n");
    auto refused = invoke("set_local_host_network_mode", {{"mode", "ts"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "unsupported network mode: ts");
}

// Compares the text rather than a parsed value, since nlohmann::json sorts object keys by default
// and would hide a change of order. The empty optionals must appear as null, not be left out.
TEST_F(BridgeFixture, HostStatusKeysComeInTheirOrder) {
    LocalHostStatusPayload p{"h", 7420, "local", "t", std::nullopt, "n.ts.net", std::nullopt};
    EXPECT_EQ(
        proto::to_json(p),
        R"({"hostname":"h","port":7420,"networkMode":"local","token":"t","tailscaleIp":null,"tailscaleDns":"n.ts.net","lanIp":null})");
}

TEST_F(BridgeFixture, OnlyTheApplicationsOwnPagesMayCall) {
    // Besides foreign pages, the list has the daemon's own http address, the right scheme with
    // another host, and a host that merely begins with "localhost". All of them send the right
    // key, so only the address can cause the refusal.
    for (std::string page : {"https://example.com/", "http://127.0.0.1:7420/", "lurvik://evil/index.html",
                             "about:blank", "lurvik://localhost.evil/x"}) {
        long id = call("get_daemon_connection", nlohmann::json::object(), "main", page);
        auto r = transport.wait_reply(id);
        EXPECT_FALSE(r.ok) << page;
        EXPECT_EQ(r.value, "commands are only answered for the application's own pages");
    }
}

// A bad key gets no answer at all, unlike a bad page address, which is rejected with an error.
TEST_F(BridgeFixture, MessagesWithoutTheTopFramesKeyAreDroppedUnanswered) {
    const std::string page = "lurvik://localhost/index.html";
    long id = 1000;
    // The null entry means that the message has no key member. The others are an empty key, the
    // right key with one character more, and the right key wrapped in an array, which must not be
    // taken for the string.
    for (nlohmann::json key : {nlohmann::json(), nlohmann::json(""), nlohmann::json(PageBridge::frame_key() + "x"),
                               nlohmann::json(nlohmann::json::array({PageBridge::frame_key()}))}) {
        nlohmann::json message = {{"id", ++id}, {"cmd", "plugin:window|close"}, {"args", nlohmann::json::object()}};
        if (!key.is_null()) message["key"] = key;
        bridge->on_message("main", page, message.dump());
    }
    // Messages are handled in order: once a later call is answered, the dropped ones are done.
    EXPECT_TRUE(invoke("plugin:window|set_focus").ok);
    // None of the four close commands reached the shell; only the later set_focus did.
    EXPECT_EQ(shell_commands_run, std::vector<std::string>{"main plugin:window|set_focus"});
    // The dropped ids are 1001 to 1004, far from the fixture's own, which start at 1, so a reply
    // found here could only belong to a dropped message.
    for (long dropped = 1001; dropped <= id; ++dropped) EXPECT_FALSE(transport.reply(dropped)) << dropped;
    std::string script = PageBridge::injected_script({12, 176}, WindowTheme::Light);
    // The key is searched for in its quoted JSON form, as a script literal needs it.
    EXPECT_NE(script.find(nlohmann::json(PageBridge::frame_key()).dump()), std::string::npos);
    EXPECT_NE(script.find(R"(const titlebarInsets = Object.freeze({"left":12,"right":176});)"), std::string::npos);
    EXPECT_NE(script.find(R"(const initialTheme = "light";)"), std::string::npos);
    EXPECT_NE(PageBridge::injected_script({}, WindowTheme::Dark).find(R"(const initialTheme = "dark";)"),
              std::string::npos);
}

// The grant goes by the window's label: "terminal-2" passes like "terminal", but "terminals" does
// not, and "Main" is not "main". A granted label still gets only the granted commands, so
// set_title and maximize are refused for "main".
TEST_F(BridgeFixture, ShellCommandsFollowTheGrant) {
    struct Case {
        std::string label, cmd;
        bool granted;
    } cases[] = {{"main", "plugin:window|close", true},       {"main", "plugin:window|set_focus", true},
                 {"terminal", "plugin:dialog|open", true},    {"terminal-2", "plugin:window|start_dragging", true},
                 {"main", "plugin:window|set_title", false},  {"main", "plugin:window|maximize", false},
                 {"terminals", "plugin:window|close", false}, {"Main", "plugin:window|close", false}};
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, nlohmann::json::object(), c.label);
        EXPECT_EQ(r.ok, c.granted) << c.label << " " << c.cmd;
        if (!c.granted) {
            EXPECT_EQ(r.value, "Command " + c.cmd + " not allowed by ACL");
        }
        EXPECT_EQ(r.label, c.label);
    }
    // The four granted rows and no more: refusal happens before the shell callback is called.
    EXPECT_EQ(shell_commands_run.size(), 4u);
    // Desktop commands stay open to every window.
    shell.add_window("Main");
    EXPECT_TRUE(invoke("dock_terminal_window", {{"workspaceId", nullptr}, {"sessionId", nullptr}}, "Main").ok);
}

TEST_F(BridgeFixture, AppearanceCommands) {
    // A light system makes the fallback visible: "Dark", "system" and the empty mode follow the
    // system and answer "light", while only the exact "dark" answers "dark".
    shell.system_theme = WindowTheme::Light;
    struct Case {
        std::string mode, shown;
    } cases[] = {{"dark", "dark"}, {"light", "light"}, {"Dark", "light"}, {"system", "light"}, {"", "light"}};
    for (const auto& c : cases) {
        auto r = invoke("set_appearance_mode", {{"mode", c.mode}});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value, c.shown) << c.mode;
    }
    EXPECT_TRUE(invoke("set_liquid_glass", {{"enabled", false}, {"isDark", true}}).ok);
    EXPECT_TRUE(invoke("set_liquid_glass", {{"enabled", true}, {"isDark", false}}).ok);
    // The glass changes are logged in the order they were asked for.
    EXPECT_EQ(shell.log_snapshot(), (std::vector<std::string>{"glass main off dark", "glass main on light"}));
}

TEST_F(BridgeFixture, TerminalWindowOpenTargetDockAndClosed) {
    // The space and slash in the workspace id must be percent-encoded to survive in the query, the
    // blank session id is left out of it, and the workspace name is trimmed for the title.
    auto opened =
        invoke("open_terminal_window",
               {{"workspaceId", "ws 1/x"}, {"sessionId", "  "}, {"workspaceName", " repo "}, {"isDark", false}});
    ASSERT_TRUE(opened.ok) << opened.value;
    EXPECT_TRUE(opened.value.is_null());
    {
        // The fake's window list is read under its mutex, held only for this block so that the
        // next command can take it.
        std::lock_guard lock(shell.mutex);
        ASSERT_EQ(shell.windows.size(), 2u);
        auto& spec = shell.windows[1].spec;
        EXPECT_EQ(spec.page, "index.html?window=terminal&workspaceId=ws%201%2Fx");
        EXPECT_EQ(spec.title, "Terminal \u2014 repo");
        EXPECT_EQ(spec.width, 880);
        EXPECT_EQ(spec.height, 560);
        EXPECT_EQ(spec.min_width, 460);
        EXPECT_EQ(spec.min_height, 280);
        EXPECT_EQ(spec.takes_keys_of, "main");
    }
    // With the terminal window already open, a second open creates nothing: it retitles the
    // window, sends it a "target" event, then shows and focuses it. A blank workspace name gives
    // the plain title.
    auto again = invoke("open_terminal_window",
                        {{"workspaceId", "w2"}, {"sessionId", ""}, {"workspaceName", "  "}, {"isDark", true}});
    ASSERT_TRUE(again.ok);
    ASSERT_TRUE(invoke("dock_terminal_window", {{"workspaceId", "w2"}, {"sessionId", "s9"}}).ok);
    // The order matters as much as the entries. Docking announces the workspace and session first,
    // then brings the main window forward, and only then closes the terminal, whose "closed" event
    // carries nulls.
    EXPECT_EQ(shell.log_snapshot(),
              (std::vector<std::string>{
                  "create terminal index.html?window=terminal&workspaceId=ws%201%2Fx",
                  "glass terminal on light",
                  "title terminal Lurvik Terminal",
                  R"(emit terminal-window-event {"type":"target","workspaceId":"w2","sessionId":""})",
                  "show terminal",
                  "keys main to terminal",
                  "focus terminal",
                  R"(emit terminal-window-event {"type":"dock","workspaceId":"w2","sessionId":"s9"})",
                  "show main",
                  "focus main",
                  "close terminal",
                  R"(emit terminal-window-event {"type":"closed","workspaceId":null,"sessionId":null})",
              }));
}

// The main page's keys for the terminal window go to that window's page as they came, or null
// when the main page dropped them.
TEST_F(BridgeFixture, TypedKeysGoToTheTerminalWindowUnread) {
    // The keys are themselves JSON text inside a string, so the expected log holds them escaped
    // once more by dump(); a bridge that parsed them would send an array instead.
    const std::string typed = R"([{"data":"ls \"a\"","paste":false}])";
    ASSERT_TRUE(invoke("hand_typed_keys", {{"typed", typed}}).ok);
    ASSERT_TRUE(invoke("hand_typed_keys", {{"typed", nullptr}}).ok);
    EXPECT_EQ(shell.log_snapshot(), (std::vector<std::string>{
                                        "emit to terminal terminal-typed-keys " + nlohmann::json(typed).dump(),
                                        "emit to terminal terminal-typed-keys null",
                                    }));
}

// The shell's own error text must reach the page as the rejection. The missing sessionId and
// workspaceName are no argument error, as both are optional.
TEST_F(BridgeFixture, AFailedWindowCreationIsTheCommandsFailure) {
    shell.fail_creation = true;
    auto r = invoke("open_terminal_window", {{"workspaceId", "w"}, {"isDark", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "cannot create window");
}

TEST_F(BridgeFixture, RemoteAndUpdateCommandsAnswerThroughTheTable) {
    auto tunnel = invoke("open_remote_tunnel", {{"targetUrl", "http://127.0.0.1:7420"}});
    ASSERT_TRUE(tunnel.ok) << tunnel.value;
    // rfind with position 0 tests for a prefix; the local port after it is not known beforehand.
    EXPECT_EQ(tunnel.value.get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
    // The ws scheme and the path do not make another target: the same host and port give back the
    // tunnel already open.
    EXPECT_EQ(invoke("open_remote_tunnel", {{"targetUrl", "ws://127.0.0.1:7420/x"}}).value, tunnel.value);
    auto snake = invoke("open_remote_tunnel", {{"target_url", "http://127.0.0.1:7420"}});
    EXPECT_FALSE(snake.ok);
    EXPECT_EQ(snake.value,
              "invalid args `targetUrl` for command `open_remote_tunnel`: command open_remote_tunnel "
              "missing required key targetUrl");
    auto https = invoke("open_remote_tunnel", {{"targetUrl", "https://127.0.0.1"}});
    EXPECT_FALSE(https.ok);
    EXPECT_EQ(https.value, "Unsupported remote scheme 'https' for local tunnel");

    auto peers = invoke("discover_tailscale_daemons");
    EXPECT_TRUE(peers.ok);
    EXPECT_EQ(peers.value, nlohmann::json::array());

    // Outside a bundle: a development build, and nothing to install from.
    auto check = invoke("check_app_update");
    ASSERT_TRUE(check.ok) << check.value;
    EXPECT_EQ(check.value["status"], "dev_build");
    auto install = invoke("install_app_update");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.value, "Updates can only be installed from a packaged Lurvik.app bundle.");
}

TEST_F(BridgeFixture, ScreenReaderStateIsOffUnlessTheServiceSaysOn) {
    struct Case {
        std::optional<bool> service;
        bool answered;
    } cases[] = {{std::nullopt, false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        // The callback given to the table reads this member at each call, so no new table is
        // needed between rows.
        screen_reader = c.service;
        auto r = invoke("get_screen_reader_enabled", nlohmann::json::object(), "terminal");
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, c.answered);
    }
}

// The event name is quoted for the script, while the payload is already JSON and goes in as it is;
// quoting it again would hand the page a string with quotes inside. The leading test makes the
// script do nothing in a page that lacks the object.
TEST_F(BridgeFixture, EventScriptDeliversThePayloadUnchanged) {
    EXPECT_EQ(PageBridge::event_script("menu-command", "\"mode_review\""),
              R"(window.__LURVIK_IPC__ && window.__LURVIK_IPC__.deliver("menu-command", "mode_review");)");
}

}  // namespace
}  // namespace lurvik::desktop
