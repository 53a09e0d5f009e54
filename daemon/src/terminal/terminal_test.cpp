/*
 * Exercises TerminalManager in two settings: TerminalReal runs /bin/sh on real pseudo-terminals,
 * while TerminalFake plugs in a FakePtySystem so that reads, blocked writes, signals and exits are
 * under the test's control. Both fixtures give the manager a sink that appends to an EventLog, and
 * a Viewer built by attach() drains one session's stream, so a test can compare the event bus, the
 * stream and the manager's own records. Session threads work in the background, so tests wait for
 * a condition or a marker in the output before they check order and contents.
 */
#include "terminal/terminal.h"

#include <signal.h>
#include <unistd.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "testing/fake_pty.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ev = proto::events::server_event;
using proto::events::ServerEvent;
using testing::FakePtySystem;
using testing::FakeTerminal;

// Records what the manager announces; shared with the session threads, which may outlive a test.
class EventLog {
public:
    struct Item {
        std::optional<std::string> workspace_id;
        ServerEvent event;
    };

    static std::shared_ptr<EventLog> make() { return std::make_shared<EventLog>(); }

    // The closure holds its own shared_ptr, so the log lives as long as some copy of the sink
    // does, even when a session thread reports after the fixture is gone.
    static TerminalEventSink sink(const std::shared_ptr<EventLog>& log) {
        return [log](std::optional<std::string> ws, ServerEvent event) {
            std::lock_guard lock(log->mutex_);
            log->items_.push_back({std::move(ws), std::move(event)});
            // The append and the scan in wait_for both hold mutex_, so an event cannot slip in
            // between a waiter's check and its sleep.
            log->changed_.notify_all();
        };
    }

    // Returns a copy, so a test can index and iterate it without the lock while session threads go
    // on appending.
    std::vector<Item> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

    // Scans the whole history on each wake, so an event that arrived before the call counts too.
    // The predicate runs with mutex_ held and must not call back into the same log, because the
    // mutex is not recursive.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& i : items_)
                if (pred(i)) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

// Returns a pointer into the item, valid only while that item lives, or null for another kind of
// event. The null lets predicates chain it as `updated(i) && updated(i)->...`.
const TerminalSessionInfo* updated(const EventLog::Item& item) {
    auto* u = std::get_if<ev::TerminalUpdated>(&item.event);
    return u ? &u->session : nullptr;
}

const std::string* removed(const EventLog::Item& item) {
    auto* r = std::get_if<ev::TerminalRemoved>(&item.event);
    return r ? &r->session_id : nullptr;
}

// What a viewer has taken from a session's stream so far.
struct Viewer {
    TerminalSubscription stream;
    // Frames joined in order, so a marker cut in two by a frame boundary is still found.
    std::string output;
    std::vector<TerminalStreamEvent> events;  // in order, output included
    // Set once the stream reports its end; until() then stops receiving and returns false unless
    // its condition already holds.
    bool closed = false;

    void take(TerminalStreamEvent e) {
        // The bytes are copied out before the event is moved into the list; afterwards `e` would
        // be empty.
        if (auto* o = std::get_if<terminal_stream::Output>(&e)) output += *o->bytes;
        events.push_back(std::move(e));
    }

    // Drains until `done` holds or the stream ends; false on timeout.
    template <class Pred>
    bool until(Pred done, std::chrono::milliseconds timeout = 10s) {
        // Fixed once, so a steady trickle of frames cannot stretch the timeout.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before each receive, so frames already taken can satisfy it
        // without waiting, and it is tested once more after the stream ends.
        while (!done(*this)) {
            if (closed) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto r = stream.receive_for(deadline - now);
            // Other results, such as a timeout or a lag notice, match neither branch and the loop
            // goes on. Tests that need complete output therefore check stream.lost() themselves.
            if (auto* e = std::get_if<TerminalStreamEvent>(&r)) take(std::move(*e));
            else if (std::holds_alternative<BroadcastClosed>(r)) closed = true;
        }
        return true;
    }
    // Searches everything taken so far, not just new frames. Since the terminal echoes typed
    // commands, markers are written as arithmetic such as $((40+2)): the echo shows the expression
    // and only the shell's answer shows 42.
    bool until_output(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return until([&](Viewer& v) { return v.output.find(text) != std::string::npos; }, timeout);
    }
    // Takes whatever arrives within `quiet`.
    void settle(std::chrono::milliseconds quiet = 300ms) {
        // The condition is never true, so this runs for the full `quiet` counted from the call,
        // not from the last frame, or until the stream ends.
        until([](Viewer&) { return false; }, quiet);
    }
};

// Snapshot, record and stream come from one get_session_attach call and belong together. The
// viewer's output starts empty, so a test that needs earlier bytes must seed it from the
// scrollback. On failure the expectation is recorded and an empty viewer is returned.
Viewer attach(TerminalManager& m, const std::string& id, std::string* scrollback = nullptr,
              TerminalSessionInfo* info = nullptr) {
    auto a = m.get_session_attach(id);
    EXPECT_TRUE(a.has_value());
    if (!a) return {};
    if (scrollback) *scrollback = a->scrollback;
    if (info) *info = a->info;
    return Viewer{std::move(a->stream), {}, {}, false};
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's in place, so the pattern must be a mutable
        // string.
        std::string pattern = (fs::temp_directory_path() / "lurvik-term-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload reports filesystem errors instead of throwing, which would end
        // the program from inside a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sessions over real pseudo-terminals running /bin/sh.
class TerminalReal : public ::testing::Test {
protected:
    TerminalManagerOptions options() {
        TerminalManagerOptions o = terminal_options(system_os_env(), 7420);
        // A fixed environment keeps the shell, prompt and search path independent of the machine.
        // The "$ " prompt is what the scrollback test waits for before it types.
        o.environment = std::make_shared<const FixedEnvironment>(std::map<std::string, std::string>{
            {"SHELL", "/bin/sh"}, {"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}, {"LANG", "C.UTF-8"}, {"PS1", "$ "}});
        return o;
    }

    // Order matters: options() reads dir and the sink copies log while manager is being
    // constructed, so both must come first. Destruction runs in reverse, so the manager goes
    // before its directory is deleted.
    TempDir dir;
    std::shared_ptr<EventLog> log = EventLog::make();
    TerminalManager manager{EventLog::sink(log), options()};
};

TEST_F(TerminalReal, RoundTripThroughTheShell) {
    // Plain pipe() leaves both ends open across exec, so they would show up in the shell if
    // spawning did not keep them out. They must exist before the session is created.
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    auto created = manager.create_session("ws-1", dir.path(), {});
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const TerminalSessionInfo& info = *created;
    EXPECT_EQ(info.id.size(), 36u);
    // In the 36-character UUID form, index 14 follows the second hyphen (8 + 1 + 4 + 1) and holds
    // the version digit, 4 for a random UUID.
    EXPECT_EQ(info.id[14], '4');
    EXPECT_EQ(info.workspace_id, "ws-1");
    EXPECT_EQ(info.shell, "/bin/sh");
    EXPECT_EQ(info.title, "sh");
    // The temporary directory may be reached through a symlink, so the expected path is resolved
    // before comparing.
    EXPECT_EQ(info.cwd, fs::canonical(dir.path()).string());
    EXPECT_EQ(info.cols, 100);
    EXPECT_EQ(info.rows, 28);
    EXPECT_FALSE(info.exited);
    EXPECT_EQ(info.exit_code, std::nullopt);
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->id == info.id; }));
    // Each test gets a new fixture and so a new log, which makes the first item this session's
    // creation.
    EXPECT_EQ(log->items().front().workspace_id, "ws-1");

    Viewer v = attach(manager, info.id);
    // The three variables are absent from the fixed environment, so they must have been added for
    // the session. "hello-42" can only come from the shell, as the echo shows $((6*7)), and the
    // terminal turns the line feed into "\r\n".
    ASSERT_TRUE(manager.write_input(info.id, "echo hello-$((6*7)) $LURVIK_WORKSPACE_ID $LURVIK_PORT $TERM\n"));
    EXPECT_TRUE(v.until_output("hello-42 ws-1 7420 xterm-256color\r\n")) << v.output;

    // A title reported by the shell reaches the record, the stream and the event bus.
    ASSERT_TRUE(manager.write_input(info.id, "printf '\\033]0;my title\\007'\n"));
    // The shell's printf turns the typed \033 and \007 into real ESC and BEL bytes. The echoed
    // command holds only the backslash text, so it cannot set the title by itself.
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->title == "my title"; }));

    // 10 by 3 lies below the minimum and is raised to 20 by 5; the reply carries the size in
    // force, not the one asked for.
    auto resized = manager.resize_session(info.id, 10, 3);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->cols, 20);
    EXPECT_EQ(resized->rows, 5);
    EXPECT_TRUE(v.until([](Viewer& w) {
        for (const auto& e : w.events)
            if (auto* m = std::get_if<terminal_stream::Meta>(&e); m && m->session.cols == 20) return true;
        return false;
    }));
    // stty asks the terminal device itself and prints rows first, so "5 20" proves that the
    // pseudo-terminal was resized and not just the record.
    ASSERT_TRUE(manager.write_input(info.id, "stty size\n"));
    EXPECT_TRUE(v.until_output("5 20\r\n")) << v.output;

    // The shell holds its terminal and nothing else of the daemon's: no pipe the daemon
    // left inheritable, no other session's master side.
    auto other = manager.create_session("ws-1", dir.path(), {});
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(manager.write_input(
        info.id, "for f in /proc/$$/fd/*; do readlink $f; done > fds.txt; echo listed-$((1+1))\n"));
    ASSERT_TRUE(v.until_output("listed-2\r\n")) << v.output;
    std::ifstream fds(dir.path() / "fds.txt");
    int count = 0;
    // Redirecting the loop opens fds.txt in the shell itself, so that file is expected among its
    // descriptors beside the terminal.
    for (std::string target; std::getline(fds, target); ++count)
        EXPECT_TRUE(target.rfind("/dev/pts/", 0) == 0 || target == "/dev/tty" || target.ends_with("/fds.txt")) << target;
    // Standard input, output and error must be there; without this, an empty fds.txt would pass
    // the loop above.
    EXPECT_GE(count, 3);
    // The listing below expects exactly one session in ws-1.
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
    // The step clause attaches only to refresh `s` with the current scrollback; the viewer it
    // returns is dropped at once. As `s` starts empty, the body runs at least once.
    for (std::string s; s.find("$ ") == std::string::npos; attach(manager, id, &s)) {
        ASSERT_LT(std::chrono::steady_clock::now(), ready) << "no prompt";
        std::this_thread::sleep_for(1ms);
    }
    // 25,000 numbered lines of 8 bytes on the terminal ("000001\r\n"): 200,000 bytes, paced.
    ASSERT_TRUE(manager.write_input(id,
                                    "i=0; while [ $i -lt 25 ]; do seq -f '%06g' $((i*1000+1)) $((i*1000+1000)); "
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
            // Snapshot and viewer must come from the same attach. Pairing one call's snapshot with
            // another's stream would itself create a gap or a duplicate.
            snapshot = std::move(s);
            v = std::move(candidate);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(v.until_output("STREAM-2END\r\n", 20s));
    // The shell prints its prompt after the marker. Taking it too makes the collected text end
    // where the final scrollback ends.
    v.settle();
    // 20,000 bytes are 2,500 lines; with less, the seam between snapshot and stream would hardly
    // have been tested under load.
    EXPECT_GT(v.output.size(), 20000u) << "the live part should carry a good share of the stream";
    // Rules out frames dropped because this viewer read too slowly, so a gap found below lies in
    // the attach itself.
    EXPECT_EQ(v.stream.lost(), 0u);

    const std::string all = snapshot + v.output;
    std::vector<int> numbers;
    // Walks the text line by line and keeps lines of exactly six digits, which skips prompts and
    // the echoed command. For "000001\r\n" at pos, eol is pos + 6 and the next line starts at pos
    // + 8.
    for (std::size_t pos = 0; pos + 8 <= all.size();) {
        std::size_t eol = all.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::string_view line(all.data() + pos, eol - pos);
        if (line.size() == 6 && line.find_first_not_of("0123456789") == std::string_view::npos)
            numbers.push_back(std::stoi(std::string(line)));
        pos = eol + 2;
    }
    ASSERT_EQ(numbers.size(), 25000u);
    // With the count fixed at 25,000, checking each value against its position catches a loss, a
    // repeat and a swap alike.
    for (int i = 0; i < 25000; ++i) ASSERT_EQ(numbers[i], i + 1) << "gap or duplicate at line " << i;

    // Once the output has stopped, the scrollback is exactly its last 131,072 bytes.
    ASSERT_GT(all.size(), 200000u);
    // The numbers alone make 25,000 * 8 = 200,000 bytes and the echo, marker and prompt add more,
    // so the text is longer than the scrollback and the substr offset below is in range.
    std::string final_snapshot;
    attach(manager, id, &final_snapshot);
    EXPECT_EQ(final_snapshot.size(), kTerminalScrollbackBytes);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 131,072 bytes.
    EXPECT_TRUE(final_snapshot == all.substr(all.size() - kTerminalScrollbackBytes));
}

// A client that stops reading at Exited has still seen everything the shell printed.
TEST_F(TerminalReal, LastOutputComesBeforeExited) {
    // Whether the last output beats the exit depends on timing, so a single passing round would
    // prove little.
    for (int round = 0; round < 5; ++round) {
        CreateTerminalReq req;
        // The short sleep leaves time to attach before the burst of output, and the exit follows
        // straight after the last line to make the race as tight as possible.
        req.initial_command = "sleep 0.2; i=0; while [ $i -lt 300 ]; do echo line-$i; i=$((i+1)); done; echo TAIL-$((40+2)); exit 5";
        auto created = manager.create_session("ws-1", dir.path(), req);
        ASSERT_TRUE(created.has_value());
        std::string before;
        Viewer v = attach(manager, created->id, &before);
        ASSERT_TRUE(v.until([](Viewer& w) {
            for (const auto& e : w.events)
                if (std::holds_alternative<terminal_stream::Exited>(e)) return true;
            return false;
        }));
        // Starts from the snapshot, because anything printed before the attach is not on the
        // stream.
        std::string until_exit = before;
        for (const auto& e : v.events) {
            // Bytes after Exited are deliberately not counted: a client that stops there would not
            // see them.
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
    // The second shell kills itself with SIGKILL and so has no exit status of its own; such an end
    // is reported as code 1. The sleeps let the viewer attach while the shell is still alive.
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
        // Output frames are left out, so the order of the remaining events can be read from the
        // end. The pointers stay valid because the viewer takes nothing more after this.
        for (const auto& e : v.events)
            if (!std::holds_alternative<terminal_stream::Output>(e)) tail.push_back(&e);
        ASSERT_GE(tail.size(), 2u);
        auto* exited = std::get_if<terminal_stream::Exited>(tail[tail.size() - 2]);
        ASSERT_NE(exited, nullptr);
        EXPECT_EQ(exited->exit_code, c.code);
        EXPECT_EQ(std::get<terminal_stream::Meta>(*tail.back()).session.exit_code, c.code);
        // The event bus is a separate path from the stream, so seeing the exit on one does not
        // mean it has reached the other yet.
        ASSERT_TRUE(log->wait_for([&](const auto& i) {
            return updated(i) && updated(i)->id == created->id && updated(i)->exited && updated(i)->exit_code == c.code;
        }));

        // An exited session stays: it can be attached, input is dropped, a resize changes the record.
        TerminalSessionInfo info;
        attach(manager, created->id, nullptr, &info);
        EXPECT_TRUE(info.exited);
        EXPECT_EQ(info.exit_code, c.code);
        // Success is still reported here; errors are for cases such as an unknown id or a full
        // input queue.
        EXPECT_TRUE(manager.write_input(created->id, "ignored\n"));
        auto resized = manager.resize_session(created->id, 80, 24);
        ASSERT_TRUE(resized.has_value());
        EXPECT_EQ(resized->cols, 80);
    }
}

TEST_F(TerminalReal, ClosingALiveSessionHangsUpTheShellAndAnnouncesOnlyTheRemoval) {
    CreateTerminalReq req;
    // The closing colon marks the end of the number, so a pid whose digits have only partly
    // arrived is not taken for a whole one.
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
        // For "pid:4711:" at p = 0, end is 8 and the digits are the 4 characters from index 4. An
        // echoed "pid:$$:" fails the digit check, and a missing colon means waiting for the next
        // frame.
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
    // Closing removes the record at once, so the second call finds nothing and the lookups below
    // treat the id as unknown, even if the shell is still on its way out.
    EXPECT_FALSE(manager.close_session(id));
    EXPECT_TRUE(manager.list_workspace_sessions("ws-9").empty());
    EXPECT_FALSE(manager.get_session_attach(id).has_value());
    EXPECT_FALSE(manager.write_input(id, "x").has_value());

    // The attached viewer sees its stream end, without an Exited.
    EXPECT_TRUE(v.until([](Viewer&) { return false; }, 5s) == false && v.closed);
    // The stream has been drained to its end by now, so this covers the viewer's whole history.
    for (const auto& e : v.events) EXPECT_FALSE(std::holds_alternative<terminal_stream::Exited>(e));

    // Signal 0 only asks whether the process exists. It also succeeds for a zombie, so its failure
    // shows that the shell was reaped as well as ended.
    auto gone = std::chrono::steady_clock::now() + 5s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(pid, 0), 0) << "shell still running";
    // Gives the session's threads time to report the shell's exit, which is the late update that
    // must not follow the removal.
    std::this_thread::sleep_for(200ms);

    auto items = log->items();
    // The list size stands for "not found"; the assertion after the loop rejects it.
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
        // No closing colon means the digits may still be arriving, and two colons in a row hold no
        // number; either way the next occurrence of the tag is tried.
        if (end == std::string::npos || end == p + tag.size()) continue;
        auto digits = output.substr(p + tag.size(), end - p - tag.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
    }
    // Zero reads as false, so callers can use the result directly as a wait condition and try
    // again on the next frame.
    return 0;
}

// Ended: gone, or a zombie waiting for whoever adopted it.
bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to trust. In "12 (sh) Z" it is at index 6 and the state letter at 8. If the file
    // has vanished, the text is empty, the result is false, and a later poll finds the process
    // gone.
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
    // An ignored signal stays ignored across exec, so the job inherits the trap. The inner exec
    // replaces sh with sleep under the same pid, so the number printed by "fg:" is the job's. An
    // interactive shell gives a job its own process group, so killing the shell's group alone
    // would miss it.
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
    // Cleans up after a failed check, so the long sleep does not outlive the test run.
    if (!process_ended(job)) ::kill(job, SIGKILL);
    if (!process_ended(shell)) ::kill(shell, SIGKILL);
}

// Sessions over the fake terminal: exact reads, controlled exits.
class TerminalFake : public ::testing::Test {
protected:
    TerminalManagerOptions options() {
        TerminalManagerOptions o = terminal_options(system_os_env(), 0);
        o.pty = pty;
        o.wall_clock = wall_clock;
        o.environment = std::make_shared<const FixedEnvironment>(std::map<std::string, std::string>{{"SHELL", "/bin/sh"}});
        // Wraps the real thread starter to record names and to refuse chosen threads. A returned
        // string is the error text and nullopt means the thread started. The name is recorded
        // before the refusal, so a refused thread is listed too.
        o.start_thread = [this](const std::string& name, std::function<void()> body) -> std::optional<std::string> {
            {
                // The inner block releases the mutex before the thread is started.
                std::lock_guard lock(names_mutex);
                thread_names.push_back(name);
            }
            if (!fail_thread_prefix.empty() && name.rfind(fail_thread_prefix, 0) == 0) return "no thread for you";
            return start_detached_thread(name, std::move(body));
        };
        return o;
    }

    TerminalSessionInfo create(const std::string& ws, CreateTerminalReq req = {}) {
        auto r = manager.create_session(ws, dir.path(), req);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r ? *r : TerminalSessionInfo{};
    }

    // Polls the record, because the fake's finish() only ends the process and the session's own
    // thread updates the record later.
    bool wait_exited(const std::string& ws, const std::string& id) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& s : manager.list_workspace_sessions(ws))
                if (s.id == id && s.exited) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // manager comes last because its constructor calls options(), which reads pty and wall_clock,
    // and its thread hook uses names_mutex, thread_names and fail_thread_prefix.
    TempDir dir;
    std::shared_ptr<FakePtySystem> pty = std::make_shared<FakePtySystem>();
    std::shared_ptr<testing::ManualWallClock> wall_clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    std::shared_ptr<EventLog> log = EventLog::make();
    std::mutex names_mutex;
    std::vector<std::string> thread_names;
    std::string fail_thread_prefix;
    TerminalManager manager{EventLog::sink(log), options()};
};

TEST_F(TerminalFake, AShellIgnoringTheHangUpIsKilledAfterTheGrace) {
    auto o = options();
    o.hangup_grace = 200ms;
    TerminalManager m(EventLog::sink(log), o);
    auto created = m.create_session("ws", dir.path(), {});
    ASSERT_TRUE(created.has_value());
    auto term = pty->last();
    // The fake now notes the SIGHUP but keeps running, which forces the manager to let the grace
    // period run out.
    term->hangup_ends_process = false;
    EXPECT_TRUE(m.close_session(created->id));
    std::unique_lock lock(term->mutex);
    ASSERT_TRUE(term->changed.wait_for(lock, 5s, [&] { return term->process_ended; }));
    // Compares the whole list: one hang-up, then one kill, and nothing besides.
    EXPECT_EQ(term->signals, (std::vector<int>{SIGHUP, SIGKILL}));
}

TEST_F(TerminalFake, CreationTimeIsTheWallClocks) {
    auto first = manager.create_session("ws", dir.path(), {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->created_at_ms, 1'700'000'000'000);
    // Moving the clock by 500 ms between two creations shows that it is read for each session and
    // not just once.
    wall_clock->set(1'700'000'000'500);
    auto second = manager.create_session("ws", dir.path(), {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->created_at_ms, 1'700'000'000'500);
}

TEST_F(TerminalFake, CapEvictsTheOldestExitedSessionOfAnyWorkspace) {
    std::vector<TerminalSessionInfo> sessions;
    std::vector<std::shared_ptr<FakeTerminal>> terms;
    // Even indexes go to ws-a and odd ones to ws-b, 12 each. Taking pty->last() right after each
    // creation keeps terms[i] paired with sessions[i].
    for (int i = 0; i < 24; ++i) {
        sessions.push_back(create(i % 2 ? "ws-b" : "ws-a"));
        terms.push_back(pty->last());
    }
    // With 24 live sessions nothing may be evicted, so the request is refused rather than ending
    // someone's running shell.
    auto refused = manager.create_session("ws-b", dir.path(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(refused.error().message(), "maximum of 24 terminal sessions reached; close an unused terminal first");

    // Two have exited; the older one (of workspace a) makes room for a session of workspace b.
    Viewer evicted_viewer = attach(manager, sessions[4].id);
    terms[4]->finish(0);
    // Waiting for this exit before ending session 13 fixes the order. Session 4 is older both by
    // creation and by exit, so it is the one to go.
    ASSERT_TRUE(wait_exited("ws-a", sessions[4].id));
    terms[13]->finish(0);
    ASSERT_TRUE(wait_exited("ws-b", sessions[13].id));
    const std::size_t before = log->items().size();
    TerminalSessionInfo fresh = create("ws-b");

    auto items = log->items();
    ASSERT_GE(items.size(), before + 2);
    // The removal precedes the new session's update, so a client applying events in order drops
    // the old entry before adding the new one.
    ASSERT_NE(removed(items[before]), nullptr);
    EXPECT_EQ(*removed(items[before]), sessions[4].id);
    EXPECT_EQ(items[before].workspace_id, "ws-a");
    ASSERT_NE(updated(items[before + 1]), nullptr);
    EXPECT_EQ(updated(items[before + 1])->id, fresh.id);
    EXPECT_EQ(items[before + 1].workspace_id, "ws-b");

    auto a = manager.list_workspace_sessions("ws-a");
    auto b = manager.list_workspace_sessions("ws-b");
    // ws-a had 12 and lost one; ws-b had 12 and gained one, although the evicted session was not
    // its own.
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(b.size(), 13u);
    for (const auto& s : a) EXPECT_NE(s.id, sessions[4].id);
    EXPECT_TRUE(evicted_viewer.until([](Viewer&) { return false; }, 5s) == false && evicted_viewer.closed);
    // The other exited session stays until it is closed.
    EXPECT_TRUE(std::any_of(b.begin(), b.end(), [&](const auto& s) { return s.id == sessions[13].id; }));
}

TEST_F(TerminalFake, TitleSplitAcrossReadsIsAnnouncedBeforeItsOutput) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    Viewer v = attach(manager, s.id);
    term->feed("\x1b]0;bu");
    ASSERT_TRUE(term->wait_drained());
    // Seeing the first half come out as output before feeding the second ensures that the title
    // really spans two reads. It also shows that an unfinished sequence is passed on and not held
    // back.
    ASSERT_TRUE(v.until_output("\x1b]0;bu"));
    term->feed("ild\aafter");
    ASSERT_TRUE(v.until_output("after"));
    // The same title again changes nothing and announces nothing.
    term->feed("\x1b]2;build\a");
    term->feed("end");
    ASSERT_TRUE(v.until_output("end"));

    // Flattens the events into strings so that one comparison checks both their order and their
    // contents.
    std::vector<std::string> seen;
    for (const auto& e : v.events) {
        if (auto* o = std::get_if<terminal_stream::Output>(&e)) seen.push_back("out:" + *o->bytes);
        else if (auto* m = std::get_if<terminal_stream::Meta>(&e)) seen.push_back("meta:" + m->session.title);
        else seen.push_back("exit");
    }
    // The title is complete only with "ild\a", so its Meta comes just before that frame. The
    // repeated title passes through as plain output with no second Meta.
    EXPECT_EQ(seen, (std::vector<std::string>{"out:\x1b]0;bu", "meta:build", "out:ild\aafter",
                                              "out:\x1b]2;build\a", "out:end"}));
    int title_events = 0;
    for (const auto& i : log->items())
        if (updated(i) && updated(i)->title == "build") {
            ++title_events;
            EXPECT_EQ(i.workspace_id, "ws-1");
        }
    EXPECT_EQ(title_events, 1);
    EXPECT_EQ(manager.list_workspace_sessions("ws-1").at(0).title, "build");
}

// A viewer that stops reading loses the oldest frames; the reader and the other viewers go on.
TEST_F(TerminalFake, StalledViewerLosesOldestFramesWithoutHoldingBackOthers) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    Viewer active = attach(manager, s.id);
    Viewer stalled = attach(manager, s.id);
    std::string expected;
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 100; ++i) {
            std::string chunk = "<" + std::to_string(batch * 100 + i) + ">";
            expected += chunk;
            term->feed(chunk);
        }
        // The active viewer catches up after every 100 frames, while the stalled one reads nothing
        // until all 2,000 have been sent.
        ASSERT_TRUE(active.until([&](Viewer& v) { return v.output.size() == expected.size(); }));
    }
    EXPECT_EQ(active.output, expected);
    EXPECT_EQ(active.stream.lost(), 0u);

    // The first thing a viewer that fell behind receives is the count of lost frames, not data.
    auto first = stalled.stream.try_receive();
    ASSERT_TRUE(std::holds_alternative<BroadcastLagged>(first));
    EXPECT_EQ(std::get<BroadcastLagged>(first).missed, 2000u - kTerminalStreamCapacity);
    // It goes on with the oldest frame still held.
    auto next = stalled.stream.try_receive();
    ASSERT_TRUE(std::holds_alternative<TerminalStreamEvent>(next));
    // Chunks are numbered from 0, so with 2000 - capacity of them dropped, that difference is also
    // the number of the oldest one left.
    EXPECT_EQ(*std::get<terminal_stream::Output>(std::get<TerminalStreamEvent>(next)).bytes,
              "<" + std::to_string(2000 - kTerminalStreamCapacity) + ">");

    std::string scrollback;
    attach(manager, s.id, &scrollback);
    // Numbers 0 to 1999 in brackets come to 30 + 360 + 4,500 + 6,000 = 10,890 bytes, well within
    // the scrollback limit, so it must still hold them all whatever the stalled viewer lost.
    EXPECT_EQ(scrollback, expected);
}

TEST_F(TerminalFake, WorkingFolderFromOsc7WithPercentEscapes) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    // The break falls inside the escape "%21", so decoding has to wait for the whole sequence.
    // "%20" becomes a space and "%21" an exclamation mark, and the host is left out of the path.
    term->feed("\x1b]7;file://host/Users/me/My%20Project%2");
    term->feed("1\a");
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->cwd == "/Users/me/My Project!"; }));
    term->feed("\x1b]7;file://host\a\x1b]7;relative\a");
    // Serves as a marker: once this title is announced, the two folder reports before it have been
    // processed, so an unchanged cwd means they were ignored, not pending.
    term->feed("\x1b]0;done\a");
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->title == "done"; }));
    EXPECT_EQ(manager.list_workspace_sessions("ws-1").at(0).cwd, "/Users/me/My Project!");
}

TEST_F(TerminalFake, SessionWhoseThreadsCannotAllStartIsRemovedAndKilled) {
    // Threads start in the order writer, reader, reaper, so the refusal strikes when the writer is
    // already running and the shell has been spawned.
    fail_thread_prefix = "pty-read-";
    auto r = manager.create_session("ws-1", dir.path(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(r.error().message(), "failed spawning pty reader thread: no thread for you");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-1").empty());
    auto term = pty->last();
    {
        std::lock_guard lock(term->mutex);
        EXPECT_TRUE(term->process_ended);
        EXPECT_NE(std::find(term->signals.begin(), term->signals.end(), SIGKILL), term->signals.end());
    }
    // A session that failed to start must not be shown to clients, so the log may hold no update
    // at this point.
    for (const auto& i : log->items()) EXPECT_EQ(updated(i), nullptr);

    // A terminal that refuses a reader: the started shell is killed and reaped too.
    fail_thread_prefix.clear();
    // Affects one session only: the create() further down succeeds without a reset.
    pty->reader_error_next = "boom";
    auto no_reader = manager.create_session("ws-1", dir.path(), {});
    ASSERT_FALSE(no_reader.has_value());
    EXPECT_EQ(no_reader.error().message(), "failed cloning pty reader: boom");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-1").empty());
    {
        auto t = pty->last();
        std::lock_guard lock(t->mutex);
        EXPECT_TRUE(t->process_ended);
        EXPECT_EQ(t->signals, std::vector<int>{SIGKILL});
    }

    // Threads are named after the session, started writer, reader, reaper.
    {
        // Drops the names left by the failed attempts. The block ends before create(), whose
        // thread hook takes the same mutex.
        std::lock_guard lock(names_mutex);
        thread_names.clear();
    }
    TerminalSessionInfo s = create("ws-1");
    std::lock_guard lock(names_mutex);
    const std::string suffix = s.id.substr(0, 8);
    EXPECT_EQ(thread_names, (std::vector<std::string>{"pty-write-" + suffix, "pty-read-" + suffix, "pty-wait-" + suffix}));
}

TEST_F(TerminalFake, InitialCommandComesFirstWithOneLineFeed) {
    CreateTerminalReq req;
    // Trailing line breaks of either kind shrink to one "\n", giving 10 bytes; with the "x" typed
    // afterwards that makes the 11 awaited below.
    req.initial_command = "make test\r\n\r\n";
    TerminalSessionInfo s = create("ws-1", req);
    auto term = pty->last();
    ASSERT_TRUE(manager.write_input(s.id, "x"));
    ASSERT_TRUE(term->wait_written(11));
    EXPECT_EQ(term->written, "make test\nx");

    // A command of nothing but line breaks counts as none, so not even an empty line is sent ahead
    // of the "y".
    req.initial_command = "\r\n\r";
    TerminalSessionInfo t = create("ws-1", req);
    auto term2 = pty->last();
    ASSERT_TRUE(manager.write_input(t.id, "y"));
    ASSERT_TRUE(term2->wait_written(1));
    EXPECT_EQ(term2->written, "y");
}

TEST_F(TerminalFake, FullInputQueueRefusesWithoutWaiting) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    {
        std::lock_guard lock(term->mutex);
        // Stalls the writer inside its write, so that the input queue behind it can fill up.
        term->block_writes = true;
    }
    int accepted = 0;
    VoidResult last = Ok{};
    while (accepted < 2000 && (last = manager.write_input(s.id, "k")).has_value()) ++accepted;
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().message(), "terminal input buffer full or closed");
    // The queue holds 1,024 chunks; the writer may hold one more in its blocked write.
    EXPECT_GE(accepted, 1024);
    EXPECT_LE(accepted, 1025);
    term->unblock_writes();
    // Each chunk is one byte, so the byte count equals the accepted count: whatever was accepted
    // must be delivered once the terminal takes input again.
    EXPECT_TRUE(term->wait_written(static_cast<std::size_t>(accepted)));
}

TEST_F(TerminalFake, CreationRequestDefaultsAndRefusals) {
    fs::create_directories(dir.path() / "sub");
    std::ofstream(dir.path() / "file.txt") << "x";
    const std::string root = fs::canonical(dir.path()).string();

    struct Case {
        const char* name;
        CreateTerminalReq req;
        std::uint16_t cols, rows;
        std::string cwd, title;
    };
    auto req = [](std::optional<std::string> cwd, std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                  std::optional<std::string> title) {
        CreateTerminalReq r;
        r.cwd = cwd;
        r.cols = cols;
        r.rows = rows;
        r.title = title;
        return r;
    };
    // Columns are held to 20..500 and rows to 5..250, and a zero is clamped like other small
    // values rather than read as "not given". Blank cwd and title count as absent, others are
    // trimmed, and a cwd may lead out of the workspace folder through ".." or an absolute path.
    const std::vector<Case> cases = {
        {"defaults", req({}, {}, {}, {}), 100, 28, root, "sh"},
        {"clamped low", req("   ", 10, 1, "  "), 20, 5, root, "sh"},
        {"zero", req({}, 0, 0, {}), 20, 5, root, "sh"},
        {"clamped high", req({}, 1000, 1000, " Build "), 500, 250, root, "Build"},
        {"relative", req(" sub ", {}, {}, {}), 100, 28, root + "/sub", "sh"},
        {"climbs out", req("..", {}, {}, {}), 100, 28, fs::path(root).parent_path().string(), "sh"},
        {"absolute", req("/", {}, {}, {}), 100, 28, "/", "sh"},
    };
    for (const auto& c : cases) {
        auto r = manager.create_session("ws-1", dir.path(), c.req);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->cols, c.cols) << c.name;
        EXPECT_EQ(r->rows, c.rows) << c.name;
        EXPECT_EQ(r->cwd, c.cwd) << c.name;
        EXPECT_EQ(r->title, c.title) << c.name;
        auto term = pty->last();
        // The spec is what the terminal was actually started with, so it must agree with the
        // record returned to the caller.
        EXPECT_EQ(term->spec.cwd, c.cwd) << c.name;
        EXPECT_EQ(term->spec.size.cols, c.cols) << c.name;
        EXPECT_EQ(term->spec.program, "/bin/sh");
        EXPECT_TRUE(term->spec.args.empty());
        EXPECT_NE(std::find(term->spec.env.begin(), term->spec.env.end(), "LURVIK_WORKSPACE_ID=ws-1"),
                  term->spec.env.end());
        // The end of the test expects ws-1 to be empty, so successful sessions must not linger.
        manager.close_session(r->id);
    }

    auto not_dir = manager.create_session("ws-1", dir.path(), req("file.txt", {}, {}, {}));
    ASSERT_FALSE(not_dir.has_value());
    EXPECT_EQ(not_dir.error().kind(), ErrorKind::BadRequest);
    // The error names the joined path as requested, not its canonical form, hence dir.path()
    // instead of root.
    EXPECT_EQ(not_dir.error().message(), "terminal working path is not a directory: " + (dir.path() / "file.txt").string());
    auto missing = manager.create_session("ws-1", dir.path(), req("nope", {}, {}, {}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "terminal working directory not found: " + (dir.path() / "nope").string());

    // The stage at which spawning fails picks the wording: a failed pty is reported by itself,
    // while a failed spawn also names the shell.
    pty->fail_next = PtySpawnError{PtySpawnError::Stage::OpenPty, "out of ptys"};
    auto no_pty = manager.create_session("ws-1", dir.path(), {});
    ASSERT_FALSE(no_pty.has_value());
    EXPECT_EQ(no_pty.error().message(), "failed opening pty: out of ptys");
    pty->fail_next = PtySpawnError{PtySpawnError::Stage::Spawn, "no exec"};
    auto no_shell = manager.create_session("ws-1", dir.path(), {});
    ASSERT_FALSE(no_shell.has_value());
    EXPECT_EQ(no_shell.error().message(), "failed spawning shell '/bin/sh': no exec");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-1").empty());
}

TEST_F(TerminalFake, UnknownSessionsAndClosingAWorkspace) {
    const std::string message = "terminal session not found: nope";
    auto attach_result = manager.get_session_attach("nope");
    ASSERT_FALSE(attach_result.has_value());
    EXPECT_EQ(attach_result.error().message(), message);
    EXPECT_EQ(attach_result.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(manager.resize_session("nope", 80, 24).error().message(), message);
    EXPECT_EQ(manager.write_input("nope", "x").error().message(), message);
    // Closing answers with a plain false where the other calls return a NotFound error.
    EXPECT_FALSE(manager.close_session("nope"));

    TerminalSessionInfo a1 = create("ws-a");
    TerminalSessionInfo b1 = create("ws-b");
    TerminalSessionInfo a2 = create("ws-a");
    // Sessions are spawned in creation order, so index 0 is a1's terminal.
    auto a1_term = pty->spawned[0];
    a1_term->hangup_ends_process = false;  // a shell that ignores the hang-up
    const std::size_t before = log->items().size();
    manager.close_workspace_sessions("ws-a");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-a").empty());
    ASSERT_EQ(manager.list_workspace_sessions("ws-b").size(), 1u);

    auto items = log->items();
    // Exactly two events, in creation order: the session of ws-b, created between them, is left
    // alone.
    ASSERT_EQ(items.size(), before + 2);
    EXPECT_EQ(*removed(items[before]), a1.id);
    EXPECT_EQ(*removed(items[before + 1]), a2.id);
    EXPECT_EQ(items[before].workspace_id, "ws-a");

    // The shell that ignored the hang-up ends later: nothing more is announced for it.
    {
        std::lock_guard lock(a1_term->mutex);
        // The call returned without waiting for the grace period, so only the hang-up has been
        // sent so far.
        EXPECT_EQ(a1_term->signals, std::vector<int>{SIGHUP});
    }
    a1_term->finish(0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log->items().size(), before + 2);
}

}  // namespace
}  // namespace lurvik
