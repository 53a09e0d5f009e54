#include "terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "terminal/testing/terminal_test_support.h"

namespace lurvik {
namespace {

// Sessions over real pseudo-terminals running /bin/sh.
class TerminalReal : public ::testing::Test {
protected:
    TerminalManagerOptions options() {
        TerminalManagerOptions o = terminal_options(system_os_env(), 7420);
        o.environment =
            std::make_shared<const FixedEnvironment>(std::map<std::string, std::string>{{"SHELL", "/bin/sh"},
                                                                                        {"PATH", "/usr/bin:/bin"},
                                                                                        {"HOME", dir.path().string()},
                                                                                        {"LANG", "C.UTF-8"},
                                                                                        {"PS1", "$ "}});
        return o;
    }

    TempDir dir;
    std::shared_ptr<EventLog> log = EventLog::make();
    TerminalManager manager{EventLog::sink(log), options()};
};

TEST_F(TerminalReal, RoundTripThroughTheShell) {
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    auto created = manager.create_session("ws-1", dir.path(), {});
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const TerminalSessionInfo& info = *created;
    EXPECT_EQ(info.id.size(), 36u);
    EXPECT_EQ(info.id[14], '4');
    EXPECT_EQ(info.workspace_id, "ws-1");
    EXPECT_EQ(info.shell, "/bin/sh");
    EXPECT_EQ(info.title, "sh");
    EXPECT_EQ(info.cwd, fs::canonical(dir.path()).string());
    EXPECT_EQ(info.cols, 100);
    EXPECT_EQ(info.rows, 28);
    EXPECT_FALSE(info.exited);
    EXPECT_EQ(info.exit_code, std::nullopt);
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->id == info.id; }));
    EXPECT_EQ(log->items().front().workspace_id, "ws-1");

    Viewer v = attach(manager, info.id);
    ASSERT_TRUE(manager.write_input(info.id, "echo hello-$((6*7)) $LURVIK_WORKSPACE_ID $LURVIK_PORT $TERM\n"));
    EXPECT_TRUE(v.until_output("hello-42 ws-1 7420 xterm-256color\r\n")) << v.output;

    // A title reported by the shell reaches the record, the stream and the event bus.
    ASSERT_TRUE(manager.write_input(info.id, "printf '\\033]0;my title\\007'\n"));
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->title == "my title"; }));

    auto resized = manager.resize_session(info.id, 10, 3);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->cols, 20);
    EXPECT_EQ(resized->rows, 5);
    EXPECT_TRUE(v.until([](Viewer& w) {
        for (const auto& e : w.events)
            if (auto* m = std::get_if<terminal_stream::Meta>(&e); m && m->session.cols == 20) return true;
        return false;
    }));
    ASSERT_TRUE(manager.write_input(info.id, "stty size\n"));
    EXPECT_TRUE(v.until_output("5 20\r\n")) << v.output;

    // The shell holds its terminal and nothing else of the daemon's: no pipe the daemon
    // left inheritable, no other session's master side.
    auto other = manager.create_session("ws-1", dir.path(), {});
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(
        manager.write_input(info.id, "for f in /proc/$$/fd/*; do readlink $f; done > fds.txt; echo listed-$((1+1))\n"));
    ASSERT_TRUE(v.until_output("listed-2\r\n")) << v.output;
    std::ifstream fds(dir.path() / "fds.txt");
    int count = 0;
    for (std::string target; std::getline(fds, target); ++count)
        EXPECT_TRUE(target.rfind("/dev/pts/", 0) == 0 || target == "/dev/tty" || target.ends_with("/fds.txt"))
            << target;
    EXPECT_GE(count, 3);
    EXPECT_TRUE(manager.close_session(other->id));

    auto listed = manager.list_workspace_sessions("ws-1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "my title");
    EXPECT_EQ(listed[0].cols, 20);
    EXPECT_EQ(listed[0].rows, 5);
    EXPECT_TRUE(manager.list_workspace_sessions("ws-2").empty());
    ::close(inheritable[0]);
    ::close(inheritable[1]);
}

// Every output byte reaches an attaching client exactly once: either in the scrollback
// snapshot or on its stream, even while output is flowing.
TEST_F(TerminalReal, ScrollbackAndLiveStreamHaveNoGapAndNoDuplicate) {
    auto created = manager.create_session("ws-1", dir.path(), {});
    ASSERT_TRUE(created.has_value());
    const std::string id = created->id;
    // Type only after the first prompt, so no prompt lands among the numbers.
    auto ready = std::chrono::steady_clock::now() + 10s;
    for (std::string s; s.find("$ ") == std::string::npos; attach(manager, id, &s)) {
        ASSERT_LT(std::chrono::steady_clock::now(), ready) << "no prompt";
        std::this_thread::sleep_for(1ms);
    }
    // 25,000 numbered lines of 8 bytes on the terminal ("000001\r\n"): 200,000 bytes, paced.
    // Each block goes through a pipe so it reaches the terminal in a few large writes: the
    // whole stream stays well below the stream's capacity in events, so a viewer starved of
    // the processor for a while still loses nothing (a line-buffered seq would make one event
    // per line and a slow viewer lag past the capacity).
    ASSERT_TRUE(manager.write_input(id,
                                    "i=0; while [ $i -lt 25 ]; do seq -f '%06g' $((i*1000+1)) $((i*1000+1000)) | cat; "
                                    "i=$((i+1)); sleep 0.02; done; echo STREAM-$((1+1))END\n"));

    // Attach in the middle of the stream.
    std::string snapshot;
    Viewer v;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never caught the stream in flight";
        std::string s;
        Viewer candidate = attach(manager, id, &s);
        if (s.find("STREAM-2END") != std::string::npos) FAIL() << "stream finished before the attach";
        if (s.find("005000\r\n") != std::string::npos) {
            snapshot = std::move(s);
            v = std::move(candidate);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(v.until_output("STREAM-2END\r\n", 20s));
    v.settle();
    EXPECT_GT(v.output.size(), 20000u) << "the live part should carry a good share of the stream";
    EXPECT_EQ(v.stream.lost(), 0u);

    const std::string all = snapshot + v.output;
    std::vector<int> numbers;
    for (std::size_t pos = 0; pos + 8 <= all.size();) {
        std::size_t eol = all.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::string_view line(all.data() + pos, eol - pos);
        if (line.size() == 6 && line.find_first_not_of("0123456789") == std::string_view::npos)
            numbers.push_back(std::stoi(std::string(line)));
        pos = eol + 2;
    }
    ASSERT_EQ(numbers.size(), 25000u);
    for (int i = 0; i < 25000; ++i) ASSERT_EQ(numbers[i], i + 1) << "gap or duplicate at line " << i;

    // Once the output has stopped, the scrollback is exactly its last 131,072 bytes.
    ASSERT_GT(all.size(), 200000u);
    std::string final_snapshot;
    attach(manager, id, &final_snapshot);
    EXPECT_EQ(final_snapshot.size(), kTerminalScrollbackBytes);
    EXPECT_TRUE(final_snapshot == all.substr(all.size() - kTerminalScrollbackBytes));
}

// A client that stops reading at Exited has still seen everything the shell printed.
TEST_F(TerminalReal, LastOutputComesBeforeExited) {
    for (int round = 0; round < 5; ++round) {
        CreateTerminalReq req;
        req.initial_command =
            "sleep 0.2; i=0; while [ $i -lt 300 ]; do echo line-$i; i=$((i+1)); done; echo TAIL-$((40+2)); exit 5";
        auto created = manager.create_session("ws-1", dir.path(), req);
        ASSERT_TRUE(created.has_value());
        std::string before;
        Viewer v = attach(manager, created->id, &before);
        ASSERT_TRUE(v.until([](Viewer& w) {
            for (const auto& e : w.events)
                if (std::holds_alternative<terminal_stream::Exited>(e)) return true;
            return false;
        }));
        std::string until_exit = before;
        for (const auto& e : v.events) {
            if (std::holds_alternative<terminal_stream::Exited>(e)) break;
            if (auto* o = std::get_if<terminal_stream::Output>(&e)) until_exit += *o->bytes;
        }
        EXPECT_NE(until_exit.find("TAIL-42\r\n"), std::string::npos) << "round " << round;
        EXPECT_TRUE(manager.close_session(created->id));
    }
}

TEST_F(TerminalReal, ExitCodeReachesStreamRecordAndEvents) {
    struct Case {
        const char* command;
        std::int32_t code;
    };
    for (const Case& c : {Case{"sleep 0.3; exit 3", 3}, Case{"sleep 0.3; kill -9 $$", 1}}) {
        CreateTerminalReq req;
        req.initial_command = c.command;
        auto created = manager.create_session("ws-1", dir.path(), req);
        ASSERT_TRUE(created.has_value());
        Viewer v = attach(manager, created->id);
        ASSERT_TRUE(v.until([](Viewer& w) {
            for (const auto& e : w.events)
                if (auto* m = std::get_if<terminal_stream::Meta>(&e); m && m->session.exited) return true;
            return false;
        })) << c.command;
        // Exited comes first, then the record showing it.
        std::vector<const TerminalStreamEvent*> tail;
        for (const auto& e : v.events)
            if (!std::holds_alternative<terminal_stream::Output>(e)) tail.push_back(&e);
        ASSERT_GE(tail.size(), 2u);
        auto* exited = std::get_if<terminal_stream::Exited>(tail[tail.size() - 2]);
        ASSERT_NE(exited, nullptr);
        EXPECT_EQ(exited->exit_code, c.code);
        EXPECT_EQ(std::get<terminal_stream::Meta>(*tail.back()).session.exit_code, c.code);
        ASSERT_TRUE(log->wait_for([&](const auto& i) {
            return updated(i) && updated(i)->id == created->id && updated(i)->exited && updated(i)->exit_code == c.code;
        }));

        // An exited session stays: it can be attached, input is dropped, a resize changes the record.
        TerminalSessionInfo info;
        attach(manager, created->id, nullptr, &info);
        EXPECT_TRUE(info.exited);
        EXPECT_EQ(info.exit_code, c.code);
        EXPECT_TRUE(manager.write_input(created->id, "ignored\n"));
        auto resized = manager.resize_session(created->id, 80, 24);
        ASSERT_TRUE(resized.has_value());
        EXPECT_EQ(resized->cols, 80);
    }
}

TEST_F(TerminalReal, ClosingALiveSessionHangsUpTheShellAndAnnouncesOnlyTheRemoval) {
    CreateTerminalReq req;
    req.initial_command = "echo pid:$$:";
    auto created = manager.create_session("ws-9", dir.path(), req);
    ASSERT_TRUE(created.has_value());
    const std::string id = created->id;
    std::string scrollback;
    Viewer v = attach(manager, id, &scrollback);
    v.output = scrollback;  // the answer may have come before the attach
    // The typed line is echoed too ("pid:$$:"); only the shell's answer has digits.
    pid_t pid = 0;
    ASSERT_TRUE(v.until([&](Viewer& w) {
        for (auto p = w.output.find("pid:"); p != std::string::npos; p = w.output.find("pid:", p + 1)) {
            auto end = w.output.find(':', p + 4);
            if (end == std::string::npos || end == p + 4) continue;
            auto digits = w.output.substr(p + 4, end - p - 4);
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            pid = std::stoi(digits);
            return true;
        }
        return false;
    })) << v.output;

    EXPECT_TRUE(manager.close_session(id));
    EXPECT_FALSE(manager.close_session(id));
    EXPECT_TRUE(manager.list_workspace_sessions("ws-9").empty());
    EXPECT_FALSE(manager.get_session_attach(id).has_value());
    EXPECT_FALSE(manager.write_input(id, "x").has_value());

    // The attached viewer sees its stream end, without an Exited.
    EXPECT_TRUE(v.until([](Viewer&) { return false; }, 5s) == false && v.closed);
    for (const auto& e : v.events) EXPECT_FALSE(std::holds_alternative<terminal_stream::Exited>(e));

    auto gone = std::chrono::steady_clock::now() + 5s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(pid, 0), 0) << "shell still running";
    std::this_thread::sleep_for(200ms);

    auto items = log->items();
    std::size_t removal = items.size();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (removed(items[i]) && *removed(items[i]) == id) {
            removal = i;
            EXPECT_EQ(items[i].workspace_id, "ws-9");
        }
    ASSERT_LT(removal, items.size());
    for (std::size_t i = removal + 1; i < items.size(); ++i)
        EXPECT_FALSE(updated(items[i]) && updated(items[i])->id == id) << "event after close";
}

// The number the shell printed as "<tag><digits>:" (the echoed command line shows the tag
// before "$$", which is no number), or 0.
pid_t printed_number(const std::string& output, const std::string& tag) {
    for (auto p = output.find(tag); p != std::string::npos; p = output.find(tag, p + 1)) {
        auto end = output.find(':', p + tag.size());
        if (end == std::string::npos || end == p + tag.size()) continue;
        auto digits = output.substr(p + tag.size(), end - p - tag.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
    }
    return 0;
}

// Ended: gone, or a zombie waiting for whoever adopted it. The process may be reaped between
// the two looks: a stat file that cannot be opened or read (ESRCH) means gone too. (A stream
// would throw on that read error.)
bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return true;
    const std::string text(buffer, static_cast<std::size_t>(n));
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A shell that ignores the hang-up, running a foreground job that ignores it too: closing
// the session ends both once the grace period has passed.
TEST_F(TerminalReal, ClosingEndsAShellAndItsJobThatIgnoreTheHangUp) {
    auto o = options();
    o.hangup_grace = 300ms;
    TerminalManager m(EventLog::sink(log), o);
    CreateTerminalReq req;
    req.initial_command = "trap '' HUP; echo pid:$$:; sh -c 'echo fg:$$:; exec sleep 1000'";
    auto created = m.create_session("ws-h", dir.path(), req);
    ASSERT_TRUE(created.has_value());
    std::string scrollback;
    Viewer v = attach(m, created->id, &scrollback);
    v.output = scrollback;
    ASSERT_TRUE(v.until([](Viewer& w) { return printed_number(w.output, "pid:") && printed_number(w.output, "fg:"); }))
        << v.output;
    const pid_t shell = printed_number(v.output, "pid:");
    const pid_t job = printed_number(v.output, "fg:");

    EXPECT_TRUE(m.close_session(created->id));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(process_ended(shell) && process_ended(job)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_ended(shell)) << "shell still running";
    EXPECT_TRUE(process_ended(job)) << "its job still running";
    if (!process_ended(job)) ::kill(job, SIGKILL);
    if (!process_ended(shell)) ::kill(shell, SIGKILL);
}

}  // namespace
}  // namespace lurvik
