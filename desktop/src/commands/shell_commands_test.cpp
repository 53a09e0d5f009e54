// The window shell's page commands as the page bridge hands them on, with a recording
// window shell and a native platform of set facts.

#include "commands/shell_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/text_utf8.h"
#include "commands/shell_grant.h"
#include "platform/fake_native_platform.h"
#include "platform/fake_window_shell.h"
#include "testing/test_support.h"

namespace lurvik::desktop {
namespace {

using nlohmann::json;
using testing::FakeNativePlatform;
using testing::FakeWindowShell;

// A call's answer as the page reads it: the JSON value, or the refusal's message.
struct Settled {
    // Tells which form `value` has: parsed JSON when true, the refusal's message as a JSON string
    // when false.
    bool ok = false;
    json value;
};

// Each test gets its own fixture, so resource ids, logs and replies start afresh. A test sends a
// command with `call` or `invoke`; the reply callback files the answer in `replies` under the
// call's number, and the test compares it there or reads what the two fakes recorded.
struct ShellCommandsFixture : ::testing::Test {
    lurvik::testing::TempDir tmp;
    FakeWindowShell shell;
    FakeNativePlatform platform;
    // Declared after `shell` and `platform` because ShellCommands keeps references to both:
    // members are destroyed in reverse order, so the commands go first.
    std::unique_ptr<ShellCommands> commands;
    // The handlers answer on the calling thread, dialogs when the user closes them.
    std::map<long, Settled> replies;
    // Numbers the calls, so that an answer arriving late, such as a dialog's, lands on the call it
    // belongs to even when several are open.
    long next_id = 1;

    // Sets the facts that the expected values in the tests are worked out from; a change here
    // changes those values too.
    void SetUp() override {
        commands = std::make_unique<ShellCommands>(shell, platform);
        shell.add_window("main", true);
        shell.add_window("terminal-2");
        WindowFacts main;
        main.title = "Lurvik";
        main.focused = true;
        main.maximized = true;
        // Inner and outer size differ by 40 in height, so a query that answers with the wrong one
        // of the two is noticed.
        main.inner_size = {2880, 1800};
        // With the outer size below, the window covers x 1920 to 4800 and y 0 to 1840. Its centre
        // is (3360, 920), which lies on the second monitor.
        main.outer_position = {1920, 0};
        main.outer_size = {2880, 1840};
        main.scale_factor = 2;
        platform.facts["main"] = main;
        // Default facts: neither focused nor maximized, the opposite of "main", so an answer shows
        // which window was asked about.
        platform.facts["terminal-2"] = WindowFacts{};
        // The monitors stand side by side: x 0 to 1920, then 1920 to 7040. A point at x 7040 is
        // just past the second one and belongs to no monitor. The second has no name, which the
        // page must see as null.
        platform.monitor_list = {{"Primary", {0, 0}, {1920, 1080}, 1}, {std::nullopt, {1920, 0}, {5120, 2880}, 2}};
        platform.cursor = {2000, 40};
        // Only the directories set here are known to the platform. "picture" is left out on
        // purpose of the refusal test, which expects it to be unknown.
        platform.directories[UserDirectory::Config] = "/home/u/.config";
        platform.directories[UserDirectory::Executable] = "/opt/Lurvik.app/Contents/MacOS";
    }

    // Sends a command without needing its answer, so a test can leave a dialog open and look
    // later. `label` is the window whose page is calling. The check on `dispatch` proves only that
    // a handler has the name: a refused command passes it too.
    long call(const std::string& cmd, const json& args, const std::string& label = "main") {
        long id = next_id++;
        // The arguments travel as JSON text, as in a real message. The callback holds `id` by
        // value because a dialog's answer comes after this function has returned and its locals
        // are gone.
        Invocation inv{cmd, args.dump(), label, [this, id](CommandReply reply) {
                           // Only a successful reply carries JSON text. A refusal is plain prose,
                           // which `json::parse` would throw on, so it is wrapped as a JSON string
                           // instead.
                           replies[id] = {reply.ok, reply.ok ? json::parse(reply.value) : json(reply.value)};
                       }};
        EXPECT_TRUE(commands->dispatch(inv)) << cmd;
        return id;
    }
    // Empty while the call is unanswered, which is how the dialog test sees that a dialog is still
    // pending.
    std::optional<Settled> reply(long id) {
        auto it = replies.find(id);
        if (it == replies.end()) return std::nullopt;
        return it->second;
    }
    // Looks once and does not block: the fakes answer on this thread, so an answer that is missing
    // now will not come by waiting.
    Settled wait_reply(long id) {
        auto answered = reply(id);
        EXPECT_TRUE(answered) << "call " << id << " was not answered";
        // A missing answer yields an empty Settled, so the test records a failure and goes on
        // where reading an empty optional would be undefined.
        return answered.value_or(Settled{});
    }
    // For commands that answer before `dispatch` returns. A dialog sent through here would be
    // reported as unanswered; use `call` for those.
    Settled invoke(const std::string& cmd, const json& args = json::object(), const std::string& label = "main") {
        return wait_reply(call(cmd, args, label));
    }
};

// Ties the grant list to the handler table. It looks one way only: a granted name without a
// handler fails here, a handler without a grant does not.
TEST_F(ShellCommandsFixture, EveryGrantedCommandHasAHandler) {
    // The count is pinned so that a name added to or dropped from the list by accident is noticed;
    // change it together with the list.
    EXPECT_EQ(granted_shell_commands().size(), 105u);
    for (std::string_view name : granted_shell_commands()) EXPECT_TRUE(ShellCommands::has_handler(name)) << name;
}

// The path rows pin the edge cases. An empty path normalizes to "."; an absolute part drops what
// came before it, so "a", "/abs", "d" join to "/abs/d"; a trailing slash does not hide the last
// name; `basename` cuts an extension only if the name ends in it; `extname` takes the last one,
// "gz" of "a.tar.gz".
TEST_F(ShellCommandsFixture, QueriesAnswerTheirValues) {
    struct Case {
        std::string cmd;
        json args;
        json value;
        // The calling window. A window query without a "label" argument is about the caller, while
        // one with it is about the named window; the `is_focused` and `is_maximized` rows cover
        // both ways.
        std::string label = "main";
    } cases[] = {
        {"plugin:app|name", json::object(), "Lurvik"},
        {"plugin:app|version", json::object(), std::string(kAppVersion)},
        {"plugin:app|identifier", json::object(), "com.lurvik.v2"},
        {"plugin:app|bundle_type", json::object(), nullptr},
        {"plugin:app|supports_multiple_windows", json::object(), true},
        {"plugin:app|shell_version", json::object(), "Fake 1.0"},
        {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
        {"plugin:path|normalize", {{"path", ""}}, "."},
        {"plugin:path|join", {{"paths", {"a", "b/../c"}}}, "a/c"},
        {"plugin:path|join", {{"paths", {"a", "/abs", "d"}}}, "/abs/d"},
        {"plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}, "y"},
        {"plugin:path|basename", {{"path", "/x/y.txt/"}, {"ext", "md"}}, "y.txt"},
        {"plugin:path|dirname", {{"path", "/x/y/"}}, "/x"},
        {"plugin:path|extname", {{"path", "a.tar.gz"}}, "gz"},
        {"plugin:path|is_absolute", {{"path", "/a"}}, true},
        {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
        {"plugin:path|resolve_directory", {{"directory", "appConfig"}}, "/home/u/.config/com.lurvik.v2"},
        {"plugin:path|resolve_directory", {{"directory", "config"}, {"path", "x/../y"}}, "/home/u/.config/y"},
        {"plugin:path|resolve_external_bin",
         {{"path", "lurvik-daemon"}},
         "/opt/Lurvik.app/Contents/MacOS/lurvik-daemon"},
        {"plugin:window|title", json::object(), "Lurvik"},
        {"plugin:window|is_focused", json::object(), true},
        {"plugin:window|is_focused", {{"label", "terminal-2"}}, false},
        {"plugin:window|is_maximized", json::object(), true},
        {"plugin:window|is_maximized", json::object(), false, "terminal-2"},
        {"plugin:window|inner_size", json::object(), {{"width", 2880}, {"height", 1800}}},
        {"plugin:window|outer_position", json::object(), {{"x", 1920}, {"y", 0}}},
        {"plugin:window|scale_factor", json::object(), 2.0},
        {"plugin:window|get_all_windows", json::object(), {"main", "terminal-2"}},
        {"plugin:window|cursor_position", json::object(), {{"x", 2000}, {"y", 40}}},
        {"plugin:window|primary_monitor",
         json::object(),
         {{"name", "Primary"},
          {"position", {{"x", 0}, {"y", 0}}},
          {"size", {{"width", 1920}, {"height", 1080}}},
          {"scaleFactor", 1.0}}},
        // The window's centre lies on the second monitor.
        {"plugin:window|current_monitor",
         json::object(),
         {{"name", nullptr},
          {"position", {{"x", 1920}, {"y", 0}}},
          {"size", {{"width", 5120}, {"height", 2880}}},
          {"scaleFactor", 2.0}}},
        {"plugin:window|monitor_from_point", {{"x", 7040}, {"y", 0}}, nullptr},
        {"plugin:webview|get_all_webviews",
         json::object(),
         {{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "terminal-2"}, {"windowLabel", "terminal-2"}}}},
        {"plugin:webview|webview_size", json::object(), {{"width", 2880}, {"height", 1800}}},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args, c.label);
        // Prints the value, which on a refusal is its message, so a failing row says why.
        EXPECT_TRUE(r.ok) << c.cmd << " " << c.args << ": " << r.value;
        EXPECT_EQ(r.value, c.value) << c.cmd << " " << c.args;
    }
    auto monitors = invoke("plugin:window|available_monitors");
    // Stops the test on a wrong count, since the next line indexes into the list.
    ASSERT_EQ(monitors.value.size(), 2u);
    EXPECT_EQ(monitors.value[0]["name"], "Primary");
}

// The messages are compared word for word, as the page receives them. Two rows look alike but
// differ: a "target" of null reaches the check on the target's form, while an absent "target" is
// refused as a missing required key. Rows for things Linux lacks expect a refusal with the reason,
// not an unknown command.
TEST_F(ShellCommandsFixture, RefusalsSayWhy) {
    struct Case {
        std::string cmd;
        json args;
        std::string error;
    } cases[] = {
        {"plugin:path|join",
         {{"paths", "a"}},
         "invalid args `paths` for command `plugin:path|join`: expected a sequence"},
        {"plugin:path|basename", {{"path", "/"}}, "the path / has no file name"},
        {"plugin:path|dirname", {{"path", "/"}}, "the path / has no parent"},
        {"plugin:path|extname", {{"path", "/x/README"}}, "the path /x/README has no extension"},
        {"plugin:path|resolve_directory", {{"directory", "nope"}}, "unknown directory nope"},
        {"plugin:path|resolve_directory",
         {{"directory", "picture"}},
         "the picture directory is not known on this system"},
        {"plugin:path|resolve_directory",
         {{"directory", "config"}, {"path", "/etc"}},
         "the path must be relative to the directory"},
        {"plugin:window|title", {{"label", "gone"}}, "window not found: gone"},
        {"plugin:window|set_theme", {{"value", "blue"}}, "unknown theme blue"},
        {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, "Scoped shell IO error: the address is not allowed"},
        {"plugin:image|new",
         {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "an image of 1x1 needs 4 RGBA bytes, not 3"},
        {"plugin:image|from_bytes", {{"bytes", {1, 2}}}, "cannot read the image"},
        {"plugin:image|size", {{"rid", 99}}, "no image has the resource id 99"},
        {"plugin:resources|close", {{"rid", 99}}, "no resource has the id 99"},
        {"plugin:event|emit_to", {{"target", 3}, {"event", "e"}}, "emit_to needs a target window label"},
        {"plugin:event|emit_to", {{"target", nullptr}, {"event", "e"}}, "emit_to needs a target window label"},
        {"plugin:event|emit_to", {{"target", {{"label", 5}}}, {"event", "e"}}, "emit_to needs a target window label"},
        {"plugin:event|emit_to",
         {{"event", "e"}},
         "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required key "
         "target"},
        {"plugin:window|activity_name", json::object(),
         "command plugin:window|activity_name is not available on Linux: activities exist only on Android"},
        {"plugin:menu|new", {{"kind", "Toolbar"}}, "unknown menu item kind Toolbar"},
        {"plugin:menu|new",
         {{"kind", "Predefined"}, {"options", {{"item", "Print"}}}},
         "unknown predefined menu item Print"},
        {"plugin:menu|new",
         {{"kind", "MenuItem"}, {"options", {{"items", json::array()}}}},
         "a MenuItem holds no items"},
        {"plugin:menu|set_as_window_menu", json::object(),
         "command plugin:menu|set_as_window_menu is refused: the menu bar is the desktop's own; pop the menu up with "
         "plugin:menu|popup"},
        {"plugin:menu|set_as_help_menu_for_nsapp", json::object(),
         "command plugin:menu|set_as_help_menu_for_nsapp is not available on Linux: the application's Help menu is a "
         "macOS application object's"},
        {"plugin:menu|text", {{"rid", 77}}, "no menu item has the resource id 77"},
        {"plugin:tray|new", json::object(),
         "command plugin:tray|new is not available on Linux: a tray icon needs a StatusNotifier host on the desktop "
         "and the library that speaks to it, which this application does not carry"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd;
        // The message was stored as a JSON string, so it compares directly with the expected text.
        EXPECT_EQ(r.value, c.error) << c.cmd;
    }
    // Checked once after all rows: a refused command must have no effect. The file: address, for
    // instance, must not have reached the platform's `open`.
    EXPECT_TRUE(platform.log.empty());
    // Likewise the `emit_to` rows with a bad target must not have sent their event anywhere.
    EXPECT_TRUE(shell.emitted.empty());
}

// Commands that act and answer null. The rows run in order against the same fakes, and the logs
// are compared whole afterwards, so a missing, extra or reordered effect fails.
TEST_F(ShellCommandsFixture, ActionsReachTheShellAndThePlatform) {
    struct Case {
        std::string cmd;
        json args;
        // The calling window, on which `set_focus` and `internal_toggle_maximize` act here because
        // their arguments name no other.
        std::string label;
    } cases[] = {
        {"plugin:window|set_focus", json::object(), "terminal-2"},
        {"plugin:window|start_dragging", json::object(), "main"},
        {"plugin:window|internal_toggle_maximize", json::object(), "terminal-2"},
        {"plugin:shell|open", {{"path", "https://example.com/x"}}, "main"},
        {"plugin:event|emit", {{"event", "e1"}, {"payload", {{"a", 1}}}}, "main"},
        {"plugin:event|emit_to",
         {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "e2"}},
         "terminal-2"},
        {"plugin:event|emit_to", {{"target", "terminal-2"}, {"event", "e3"}, {"payload", "x"}}, "main"},
        {"plugin:window|set_theme", {{"value", "dark"}}, "main"},
        {"plugin:window|close", {{"label", "terminal-2"}}, "main"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args, c.label);
        EXPECT_TRUE(r.ok) << c.cmd << ": " << r.value;
        EXPECT_TRUE(r.value.is_null()) << c.cmd;
    }
    // What went to the native platform: dragging, maximizing and opening the address, in row
    // order. The theme row leaves no entry here and is checked through the `theme` query below.
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{"drag main", "toggle maximize terminal-2", "open https://example.com/x"}));
    // What went to the window shell. "e2" was sent without a payload and goes out as null; its
    // target was a record with a label, that of "e3" a plain string, and both forms are accepted.
    EXPECT_EQ(shell.log_snapshot(),
              (std::vector<std::string>{"focus terminal-2", R"(emit e1 {"a":1})", "emit to main e2 null",
                                        R"(emit to terminal-2 e3 "x")", "close terminal-2"}));
    // Still in force from the `set_theme` row in the table above.
    EXPECT_EQ(invoke("plugin:window|theme").value, "dark");
    // A null theme is valid, unlike an unknown name: it takes the page's choice back.
    EXPECT_TRUE(invoke("plugin:window|set_theme", {{"value", nullptr}}).ok);
    EXPECT_EQ(invoke("plugin:window|theme").value, "light");  // the system's
}

// Opens five dialogs before closing one, which shows that a dialog does not block the commands
// after it and that each answer finds its own call.
TEST_F(ShellCommandsFixture, DialogsAnswerWhenTheUserCloses) {
    long ask =
        call("plugin:dialog|message", {{"message", "Discard changes?"}, {"kind", "warning"}, {"buttons", "OkCancel"}});
    // Gives a title but no kind or buttons, so the log below shows the defaults "info" and "ok".
    // The calls without a title show "Lurvik" instead.
    long tell = call("plugin:dialog|message", {{"message", "Done"}, {"title", "Export"}}, "terminal-2");
    long yes_no = call("plugin:dialog|message", {{"message", "Keep both?"}, {"buttons", "YesNo"}});
    long save = call("plugin:dialog|save", {{"options", {{"title", "Save As"}, {"defaultPath", "/tmp/notes.md"}}}});
    // `directory` turns the open dialog into a folder chooser. No default path is given, which the
    // log shows as "-".
    long open = call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Open Project Workspace"}}}});
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{
                  "message main [Lurvik] warning ok/cancel Discard changes?",
                  "message terminal-2 [Export] info ok Done", "message main [Lurvik] info yes/no Keep both?",
                  "choose save main [Save As] /tmp/notes.md", "choose folder main [Open Project Workspace] -"}));
    // All five are on screen by now, yet none may have been answered.
    for (long id : {ask, tell, yes_no, save, open}) EXPECT_FALSE(reply(id)) << "answered before the user closed " << id;
    // The fake keeps the pending callbacks of message boxes and file dialogs in two separate
    // lists, each in call order. The counts are asserted because the lines below index into them.
    ASSERT_EQ(platform.message_answers.size(), 3u);
    ASSERT_EQ(platform.file_answers.size(), 2u);
    // Plays the user: cancels the first box, confirms the other two, picks a file to save to and
    // dismisses the folder chooser.
    platform.message_answers[0](false);
    platform.message_answers[1](true);
    platform.message_answers[2](true);
    platform.file_answers[0]("/tmp/notes.md");
    platform.file_answers[1](std::nullopt);
    EXPECT_EQ(wait_reply(ask).value, false);
    EXPECT_EQ(wait_reply(tell).value, true);
    EXPECT_EQ(wait_reply(yes_no).value, true);
    EXPECT_EQ(wait_reply(save).value, "/tmp/notes.md");
    // Dismissing a chooser is an ordinary answer, null, and not a refusal.
    EXPECT_TRUE(wait_reply(open).value.is_null());
}

// Names from the system may be any bytes: the page gets a refusal that shows the name,
// UTF-8 names (also beyond ASCII) pass, and the process lives on.
TEST_F(ShellCommandsFixture, NamesThatAreNotUtf8AreRefusedNotFatal) {
    // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a longer sequence that never follows
    // here, so the name is invalid.
    const std::string latin1_home = "/home/caf\xe9";
    // The same name as a refusal shows it: the bad byte is replaced by U+FFFD, whose UTF-8 bytes
    // are EF BF BD.
    const std::string shown_home = "/home/caf\xef\xbf\xbd";
    std::filesystem::path odd_cwd = tmp / "w\xff";
    // The folder must really exist, since one row makes it the working folder.
    std::filesystem::create_directories(odd_cwd);
    std::error_code ec;
    // The working folder belongs to the whole process, so it is remembered here and put back after
    // each row.
    auto cwd_before = std::filesystem::current_path();
    struct Case {
        std::string name;
        // A function and not a finished call, because the platform's odd names are set only after
        // this table is built, and one row must change the working folder right before it calls.
        std::function<long()> call;
        std::optional<std::string> chosen;  // what the file dialog answers
        bool ok;
        // The chosen path when `ok`, otherwise the full refusal.
        json value_or_error;
    } cases[] = {
        {"a chosen folder in UTF-8",
         [&] {
             return call("plugin:dialog|open", {{"options", {{"directory", true}}}});
         },
         "/home/u/caf\xc3\xa9", true, "/home/u/caf\xc3\xa9"},
        {"a chosen folder in Latin-1",
         [&] {
             return call("plugin:dialog|open", {{"options", {{"directory", true}}}});
         },
         latin1_home, false, "the path " + shown_home + " is not valid UTF-8, which the page cannot use"},
        {"a saved file's name", [&] { return call("plugin:dialog|save", json::object()); }, latin1_home + "/n\x80.md",
         false, "the path " + shown_home + "/n\xef\xbf\xbd.md is not valid UTF-8, which the page cannot use"},
        {"the home folder",
         [&] {
             return call("plugin:path|resolve_directory", {{"directory", "home"}});
         },
         std::nullopt, false, "the path " + shown_home + " is not valid UTF-8, which the page cannot use"},
        {"a folder under the home folder",
         [&] {
             return call("plugin:path|resolve_directory", {{"directory", "appData"}, {"path", "x"}});
         },
         std::nullopt, false,
         "the path " + shown_home + "/.local/share/com.lurvik.v2/x is not valid UTF-8, which the page cannot use"},
        {"the working folder",
         [&] {
             std::filesystem::current_path(odd_cwd);
             return call("plugin:path|resolve", {{"paths", {"a"}}});
         },
         std::nullopt, false,
         "the path " + lossy_utf8((odd_cwd / "a").string()) + " is not valid UTF-8, which the page cannot use"},
        {"a monitor's name", [&] { return call("plugin:window|primary_monitor", json::object()); }, std::nullopt, false,
         "the answer {\"name\":\"\xef\xbf\xbd\",\"position\":{\"x\":0,\"y\":0},\"scaleFactor\":1.0,\"size\":{"
         "\"height\":1080,\"width\":1920}} holds text that is not valid UTF-8, which the page cannot use"},
    };
    platform.directories[UserDirectory::Home] = latin1_home;
    // The base of "appData": the identifier and the given path are added to it, which makes
    // "/.local/share/com.lurvik.v2/x" under the home folder.
    platform.directories[UserDirectory::Data] = latin1_home + "/.local/share";
    // FE occurs nowhere in valid UTF-8. This name sits inside a larger JSON answer, so the refusal
    // shows that whole answer and not just a path.
    platform.monitor_list[0].name = "\xfe";
    for (auto& c : cases) {
        long id = c.call();
        // Comes before the checks, so that a failed ASSERT cannot leave later tests in the odd
        // folder. With `ec` a failure here does not throw.
        std::filesystem::current_path(cwd_before, ec);
        if (c.chosen) {
            ASSERT_FALSE(platform.file_answers.empty()) << c.name;
            // The callbacks pile up from row to row; the newest, at the back, belongs to this
            // row's dialog.
            platform.file_answers.back()(*c.chosen);
        }
        auto r = wait_reply(id);
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.value;
        EXPECT_EQ(r.value, c.value_or_error) << c.name;
    }
}

TEST_F(ShellCommandsFixture, ImagesLiveUntilClosed) {
    // Two pixels in one row at four bytes each: 2 x 1 x 4 = 8 bytes, exactly what is given.
    auto made = invoke("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.ok) << made.value;
    // Bytes in the fake platform's own image form; the last four come back below as the pixels.
    auto decoded = invoke("plugin:image|from_bytes", {{"bytes", {'I', 'M', 'G', 1, 1, 9, 9, 9, 9}}});
    ASSERT_TRUE(decoded.ok) << decoded.value;
    // Both ways of making an image must hand out different ids, or closing one would take the
    // other with it.
    EXPECT_NE(made.value, decoded.value);
    EXPECT_EQ(invoke("plugin:image|size", {{"rid", made.value}}).value, (json{{"width", 2}, {"height", 1}}));
    EXPECT_EQ(invoke("plugin:image|rgba", {{"rid", decoded.value}}).value, (json{9, 9, 9, 9}));
    EXPECT_TRUE(invoke("plugin:resources|close", {{"rid", made.value}}).ok);
    // The closed id is refused from now on, while the other image is still there.
    EXPECT_FALSE(invoke("plugin:image|size", {{"rid", made.value}}).ok);
    EXPECT_TRUE(invoke("plugin:image|size", {{"rid", decoded.value}}).ok);
}

// Builds a small menu from page calls, changes it, pops it up, plays the user's choice and then
// tries what must be refused. The steps share the same entries, so their order matters.
TEST_F(ShellCommandsFixture, PageMenusPopUpAndReportTheChosenItem) {
    // Returns the answer to `new`, a pair: the resource id at 0 and the item's own id at 1. Later
    // calls name an entry by the first; `get` and the menu event use the second.
    auto make = [&](const json& args) {
        auto r = invoke("plugin:menu|new", args);
        EXPECT_TRUE(r.ok) << args << ": " << r.value;
        return r.value;
    };
    json open =
        make({{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}}}});
    json wrap = make({{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}});
    json copy = make({{"kind", "Predefined"}, {"options", {{"item", "SelectAll"}}}});
    // "wrap" goes into this submenu and not into the menu itself, so finding and choosing it
    // further down proves that nested items are reached.
    json more = make({{"kind", "Submenu"}, {"options", {{"text", "More"}, {"items", {wrap[0]}}}}});
    json menu = make({{"kind", "Menu"}, {"options", {{"items", {open[0], more[0]}}}}});
    EXPECT_EQ(open[1], "open");
    // An entry made without an id gets one from its resource id, for example "menu-5" for resource
    // 5.
    EXPECT_EQ(menu[1], "menu-" + std::to_string(menu[0].get<int>()));
    auto rid = [](const json& made) { return made[0]; };

    struct Step {
        std::string cmd;
        json args;
        json value;
    } steps[] = {
        {"plugin:menu|prepend", {{"rid", rid(menu)}, {"items", {rid(copy)}}}, nullptr},
        {"plugin:menu|text", {{"rid", rid(copy)}}, "Select All"},
        {"plugin:menu|set_text", {{"rid", rid(open)}, {"text", "Open…"}}, nullptr},
        {"plugin:menu|is_checked", {{"rid", rid(wrap)}}, true},
        {"plugin:menu|set_checked", {{"rid", rid(wrap)}, {"checked", false}}, nullptr},
        {"plugin:menu|set_enabled", {{"rid", rid(open)}, {"enabled", false}}, nullptr},
        {"plugin:menu|is_enabled", {{"rid", rid(open)}}, false},
        {"plugin:menu|get",
         {{"rid", rid(menu)}, {"id", "wrap"}},
         {{"rid", rid(wrap)}, {"kind", "Check"}, {"id", "wrap"}}},
        {"plugin:menu|get", {{"rid", rid(menu)}, {"id", "none"}}, nullptr},
        {"plugin:menu|items", {{"rid", rid(more)}}, {{{"rid", rid(wrap)}, {"kind", "Check"}, {"id", "wrap"}}}},
        {"plugin:menu|remove_at", {{"rid", rid(menu)}, {"position", 9}}, nullptr},
        {"plugin:menu|popup", {{"rid", rid(menu)}, {"at", {{"x", 10}, {"y", 20}}}}, nullptr},
    };
    // The prepended item makes three entries, so `remove_at` with position 9 is past the end: it
    // answers null and removes nothing.
    for (const auto& step : steps) {
        auto r = invoke(step.cmd, step.args);
        EXPECT_TRUE(r.ok) << step.cmd << ": " << r.value;
        EXPECT_EQ(r.value, step.value) << step.cmd;
    }
    // Shows the earlier steps in effect: "SelectAll" in front, the new text on a disabled "Open…",
    // and "Wrap" inside "More".
    ASSERT_EQ(platform.log, std::vector<std::string>{"popup main at 10,20: <SelectAll> Open…(off) More [ Wrap ]"});
    ASSERT_EQ(platform.menu_choices.size(), 1u);
    // Plays the user choosing the nested item. The popup call itself was answered long before.
    platform.menu_choices[0]("wrap");
    // The event goes to the window the menu popped up in, with the id as a JSON string, quotes
    // included.
    EXPECT_EQ(shell.log_snapshot(), std::vector<std::string>{R"(emit to main menu-event "wrap")"});

    // A menu is no item, and no submenu may hold itself.
    EXPECT_EQ(invoke("plugin:menu|append", {{"rid", rid(more)}, {"items", {rid(menu)}}}).value,
              "a menu cannot be an item; use a submenu");
    // Without this check, walking the menu's tree would never end.
    EXPECT_EQ(invoke("plugin:menu|append", {{"rid", rid(more)}, {"items", {rid(more)}}}).value,
              "a submenu cannot hold itself");
    EXPECT_EQ(invoke("plugin:menu|set_checked", {{"rid", rid(open)}, {"checked", true}}).value,
              "a MenuItem has no such property; only a Check has");
    // A closed entry leaves the menu it was in.
    EXPECT_TRUE(invoke("plugin:resources|close", {{"rid", rid(copy)}}).ok);
    // Of the three entries, "Open…" and "More" remain.
    EXPECT_EQ(invoke("plugin:menu|items", {{"rid", rid(menu)}}).value.size(), 2u);
    // Position 0 now means "open", since the closed entry no longer takes up a place. The answer
    // describes the item removed.
    EXPECT_EQ(invoke("plugin:menu|remove_at", {{"rid", rid(menu)}, {"position", 0}}).value,
              (json{{"rid", rid(open)}, {"kind", "MenuItem"}, {"id", "open"}}));
}

}  // namespace
}  // namespace lurvik::desktop
