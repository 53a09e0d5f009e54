/*
 * Drives the terminal manager through a fake pseudo-terminal, so tests decide which bytes arrive
 * in each read, when a process ends and which step fails. A test creates a session, takes its
 * terminal with pty->last(), then feeds output or finishes the process. Results are observed in
 * three places: the event log, an attached Viewer and the fake terminal's record of signals and
 * written bytes. The manager's threads are real, so tests wait for a visible effect before
 * checking state that those threads change.
 */
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include "os/detached_thread.h"
#include "terminal/testing/terminal_test_support.h"

namespace lurvik {
namespace {

// Sessions over the fake terminal: exact reads, controlled exits.
class TerminalFake : public ::testing::Test {
protected:
    // Runs while manager is being initialized, so it may only use members declared before manager.
    // Tests that need other settings call it again and build their own manager.
    TerminalManagerOptions options() {
        TerminalManagerOptions o = terminal_options(system_os_env(), 0);
        o.pty = pty;
        o.wall_clock = wall_clock;
        o.environment =
            std::make_shared<const FixedEnvironment>(std::map<std::string, std::string>{{"SHELL", "/bin/sh"}});
        o.start_thread = [this](const std::string& name, std::function<void()> body) -> std::optional<std::string> {
            {
                // Threads may be requested while a test reads the list, hence the lock. The name
                // is recorded before the failure check, so refused threads are listed too.
                std::lock_guard lock(names_mutex);
                thread_names.push_back(name);
            }
            // A returned string reports failure and becomes part of the creation error. The empty
            // check matters because an empty prefix matches any name and would refuse every
            // thread.
            if (!fail_thread_prefix.empty() && name.rfind(fail_thread_prefix, 0) == 0) return "no thread for you";
            return start_detached_thread(name, std::move(body));
        };
        return o;
    }

    // Uses EXPECT because ASSERT needs a function returning void. On failure the caller gets a
    // blank record and the test goes on, already marked as failed.
    TerminalSessionInfo create(const std::string& ws, CreateTerminalReq req = {}) {
        auto r = manager.create_session(ws, dir.path(), req);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r ? *r : TerminalSessionInfo{};
    }

    // The end is announced after the session's record shows it exited, so a test that counts the
    // announcements from here on waits for the announcement itself.
    bool wait_end_announced(const std::string& id) {
        return log->wait_for([&](const EventLog::Item& i) { return i.what == "ended" && i.session_id == id; }, 5s);
    }

    TempDir dir;
    std::shared_ptr<FakePtySystem> pty = std::make_shared<FakePtySystem>();
    std::shared_ptr<testing::ManualWallClock> wall_clock =
        std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    std::shared_ptr<EventLog> log = EventLog::make();
    std::mutex names_mutex;
    std::vector<std::string> thread_names;
    std::string fail_thread_prefix;
    // Declared last: members are built in declaration order and options() reads pty and
    // wall_clock. It is also destroyed first, while the members its hooks use still exist.
    TerminalManager manager{EventLog::sink(log), options()};
};

TEST_F(TerminalFake, AShellIgnoringTheHangUpIsKilledAfterTheGrace) {
    auto o = options();
    o.hangup_grace = 200ms;
    TerminalManager m(EventLog::sink(log), o);
    auto created = m.create_session("ws", dir.path(), {});
    ASSERT_TRUE(created.has_value());
    auto term = pty->last();
    // Set before closing; otherwise the hang-up would end the process and the kill after the grace
    // period would not be seen.
    term->hangup_ends_process = false;
    EXPECT_TRUE(m.close_session(created->id));
    std::unique_lock lock(term->mutex);
    // The wait releases the mutex while sleeping and holds it again on return, so the signal list
    // below is read under the lock.
    ASSERT_TRUE(term->changed.wait_for(lock, 5s, [&] { return term->process_ended; }));
    EXPECT_EQ(term->signals, (std::vector<int>{SIGHUP, SIGKILL}));
}

TEST_F(TerminalFake, CreationTimeIsTheWallClocks) {
    auto first = manager.create_session("ws", dir.path(), {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->created_at_ms, 1'700'000'000'000);
    // Moves the manual clock by 500 ms between two creations, so the second time proves the clock
    // is read per session.
    wall_clock->set(1'700'000'000'500);
    auto second = manager.create_session("ws", dir.path(), {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->created_at_ms, 1'700'000'000'500);
}

TEST_F(TerminalFake, CapEvictsTheOldestExitedSessionOfAnyWorkspace) {
    std::vector<TerminalSessionInfo> sessions;
    std::vector<std::shared_ptr<FakeTerminal>> terms;
    // Fills the cap with 12 sessions for each workspace: even indexes go to ws-a, odd ones to
    // ws-b.
    for (int i = 0; i < 24; ++i) {
        sessions.push_back(create(i % 2 ? "ws-b" : "ws-a"));
        terms.push_back(pty->last());
    }
    // All 24 are still running, so there is nothing to evict and the request is refused.
    auto refused = manager.create_session("ws-b", dir.path(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(refused.error().message(), "maximum of 24 terminal sessions reached; close an unused terminal first");

    // Two have exited; the older one (of workspace a) makes room for a session of workspace b.
    Viewer evicted_viewer = attach(manager, sessions[4].id);
    terms[4]->finish(0);
    // Waiting for this end before finishing the next one fixes which session exited first. It also
    // keeps late announcements from landing after the count taken below.
    ASSERT_TRUE(wait_end_announced(sessions[4].id));
    terms[13]->finish(0);
    ASSERT_TRUE(wait_end_announced(sessions[13].id));
    const std::size_t before = log->items().size();
    TerminalSessionInfo fresh = create("ws-b");

    // The removal must be announced before the new session, each under its own workspace: session
    // 4 belongs to ws-a, the new one to ws-b.
    auto items = log->items();
    ASSERT_GE(items.size(), before + 2);
    ASSERT_NE(removed(items[before]), nullptr);
    EXPECT_EQ(*removed(items[before]), sessions[4].id);
    EXPECT_EQ(items[before].workspace_id, "ws-a");
    ASSERT_NE(updated(items[before + 1]), nullptr);
    EXPECT_EQ(updated(items[before + 1])->id, fresh.id);
    EXPECT_EQ(items[before + 1].workspace_id, "ws-b");

    auto a = manager.list_workspace_sessions("ws-a");
    auto b = manager.list_workspace_sessions("ws-b");
    // Of 12 each, ws-a lost one and ws-b gained one.
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(b.size(), 13u);
    for (const auto& s : a) EXPECT_NE(s.id, sessions[4].id);
    // The predicate never holds, so until can only return false; closed then tells a stream that
    // ended from a wait that ran out.
    EXPECT_TRUE(evicted_viewer.until([](Viewer&) { return false; }, 5s) == false && evicted_viewer.closed);
    // The other exited session stays until it is closed.
    EXPECT_TRUE(std::any_of(b.begin(), b.end(), [&](const auto& s) { return s.id == sessions[13].id; }));
}

TEST_F(TerminalFake, TitleSplitAcrossReadsIsAnnouncedBeforeItsOutput) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    Viewer v = attach(manager, s.id);
    term->feed("\x1b]0;bu");
    // Makes sure the first half was taken in a read of its own. Otherwise both halves could arrive
    // together and the split would go untested.
    ASSERT_TRUE(term->wait_drained());
    ASSERT_TRUE(v.until_output("\x1b]0;bu"));
    term->feed("ild\aafter");
    ASSERT_TRUE(v.until_output("after"));
    // The same title again changes nothing and announces nothing.
    term->feed("\x1b]2;build\a");
    // A marker: output is handled in order, so once it shows up the repeated title has been
    // processed as well.
    term->feed("end");
    ASSERT_TRUE(v.until_output("end"));

    std::vector<std::string> seen;
    for (const auto& e : v.events) {
        if (auto* o = std::get_if<terminal_stream::Output>(&e)) seen.push_back("out:" + *o->bytes);
        else if (auto* m = std::get_if<terminal_stream::Meta>(&e)) seen.push_back("meta:" + m->session.title);
        else seen.push_back("exit");
    }
    // The title is complete only at the \a in the second read, so its meta event comes between the
    // two outputs and ahead of the bytes that completed it. The repeated title passes through as
    // plain output with no meta event.
    EXPECT_EQ(seen, (std::vector<std::string>{"out:\x1b]0;bu", "meta:build", "out:ild\aafter", "out:\x1b]2;build\a",
                                              "out:end"}));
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
        // Waiting after each 100 chunks keeps this viewer at most one batch behind, so it loses
        // nothing while the stalled one reads nothing at all.
        ASSERT_TRUE(active.until([&](Viewer& v) { return v.output.size() == expected.size(); }));
    }
    EXPECT_EQ(active.output, expected);
    EXPECT_EQ(active.stream.lost(), 0u);

    auto first = stalled.stream.try_receive();
    ASSERT_TRUE(std::holds_alternative<BroadcastLagged>(first));
    // Chunks are numbered from 0 and each makes one frame. With M frames missed, 0 to M-1 are gone
    // and the next one received is "<M>".
    EXPECT_EQ(std::get<BroadcastLagged>(first).missed, 2000u - kTerminalStreamCapacity);
    // It goes on with the oldest frame still held.
    auto next = stalled.stream.try_receive();
    ASSERT_TRUE(std::holds_alternative<TerminalStreamEvent>(next));
    EXPECT_EQ(*std::get<terminal_stream::Output>(std::get<TerminalStreamEvent>(next)).bytes,
              "<" + std::to_string(2000 - kTerminalStreamCapacity) + ">");

    // The scrollback does not depend on what viewers lost. The chunks total 30 + 360 + 4,500 +
    // 6,000 = 10,890 bytes, so all of them fit in it.
    std::string scrollback;
    attach(manager, s.id, &scrollback);
    EXPECT_EQ(scrollback, expected);
}

TEST_F(TerminalFake, WorkingFolderFromOsc7WithPercentEscapes) {
    TerminalSessionInfo s = create("ws-1");
    auto term = pty->last();
    // The read ends inside the escape "%21", so the parser must keep the unfinished sequence.
    // Decoded, %20 is a space and %21 is '!', and the host name is dropped.
    term->feed("\x1b]7;file://host/Users/me/My%20Project%2");
    term->feed("1\a");
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->cwd == "/Users/me/My Project!"; }));
    // One report has no path after the host and the other is no file URL; neither may change the
    // folder. The title that follows serves as the marker that both were processed.
    term->feed("\x1b]7;file://host\a\x1b]7;relative\a");
    term->feed("\x1b]0;done\a");
    ASSERT_TRUE(log->wait_for([&](const auto& i) { return updated(i) && updated(i)->title == "done"; }));
    EXPECT_EQ(manager.list_workspace_sessions("ws-1").at(0).cwd, "/Users/me/My Project!");
}

TEST_F(TerminalFake, SessionWhoseThreadsCannotAllStartIsRemovedAndKilled) {
    // The writer thread starts before the reader, so this failure comes when the shell and one
    // thread already exist and have to be undone.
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
    // The session was never announced, so a client cannot have seen one that failed to start.
    for (const auto& i : log->items()) EXPECT_EQ(updated(i), nullptr);

    // A terminal that refuses a reader: the started shell is killed and reaped too.
    fail_thread_prefix.clear();
    pty->reader_error_next = "boom";
    auto no_reader = manager.create_session("ws-1", dir.path(), {});
    ASSERT_FALSE(no_reader.has_value());
    EXPECT_EQ(no_reader.error().message(), "failed cloning pty reader: boom");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-1").empty());
    {
        auto t = pty->last();
        std::lock_guard lock(t->mutex);
        EXPECT_TRUE(t->process_ended);
        // Here the kill is the only signal: no hang-up and no grace period come first.
        EXPECT_EQ(t->signals, std::vector<int>{SIGKILL});
    }

    // Threads are named after the session, started writer, reader, reaper.
    {
        std::lock_guard lock(names_mutex);
        // Removes the names recorded by the earlier attempts, including the refused reader.
        thread_names.clear();
    }
    TerminalSessionInfo s = create("ws-1");
    std::lock_guard lock(names_mutex);
    const std::string suffix = s.id.substr(0, 8);
    EXPECT_EQ(thread_names,
              (std::vector<std::string>{"pty-write-" + suffix, "pty-read-" + suffix, "pty-wait-" + suffix}));
}

TEST_F(TerminalFake, InitialCommandComesFirstWithOneLineFeed) {
    CreateTerminalReq req;
    // Trailing carriage returns and line feeds are cut and one line feed is added: "make test" is
    // 9 bytes, the line feed makes 10, and the "x" typed afterwards makes the 11 waited for below.
    req.initial_command = "make test\r\n\r\n";
    TerminalSessionInfo s = create("ws-1", req);
    auto term = pty->last();
    ASSERT_TRUE(manager.write_input(s.id, "x"));
    ASSERT_TRUE(term->wait_written(11));
    EXPECT_EQ(term->written, "make test\nx");

    // Nothing is left after trimming, so no lone line feed is sent and "y" is the first byte
    // written.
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
        // The writer thread is already running, so the flag is changed under the terminal's lock.
        std::lock_guard lock(term->mutex);
        term->block_writes = true;
    }
    int accepted = 0;
    // Keeps the result of the latest write for the checks after the loop. The loop stops at 2,000,
    // so a queue that never refuses fails the test instead of running forever.
    VoidResult last = Ok{};
    while (accepted < 2000 && (last = manager.write_input(s.id, "k")).has_value()) ++accepted;
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().message(), "terminal input buffer full or closed");
    // The queue holds 1,024 chunks; the writer may hold one more in its blocked write.
    EXPECT_GE(accepted, 1024);
    EXPECT_LE(accepted, 1025);
    term->unblock_writes();
    // Each accepted chunk is one byte, so the byte count shows that nothing accepted before the
    // refusal was lost.
    EXPECT_TRUE(term->wait_written(static_cast<std::size_t>(accepted)));
}

TEST_F(TerminalFake, CreationRequestDefaultsAndRefusals) {
    fs::create_directories(dir.path() / "sub");
    std::ofstream(dir.path() / "file.txt") << "x";
    // The session's folder is reported with symbolic links resolved, so the expected paths start
    // from the canonical root. The error messages below keep the unresolved path.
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
    // Unset sizes become 100 by 28, while given ones are clamped to 20-500 columns and 5-250 rows.
    // Zero counts as given, so it becomes 20 by 5 and not the default. A blank folder or title
    // counts as unset, and others are trimmed.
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
        // The record and the terminal must agree, so the values handed to the fake are checked as
        // well as those returned.
        EXPECT_EQ(term->spec.cwd, c.cwd) << c.name;
        EXPECT_EQ(term->spec.size.cols, c.cols) << c.name;
        EXPECT_EQ(term->spec.program, "/bin/sh");
        EXPECT_TRUE(term->spec.args.empty());
        EXPECT_NE(std::find(term->spec.env.begin(), term->spec.env.end(), "LURVIK_WORKSPACE_ID=ws-1"),
                  term->spec.env.end());
        // Closing each session here is also what lets the final check expect an empty list.
        manager.close_session(r->id);
    }

    auto not_dir = manager.create_session("ws-1", dir.path(), req("file.txt", {}, {}, {}));
    ASSERT_FALSE(not_dir.has_value());
    EXPECT_EQ(not_dir.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(not_dir.error().message(),
              "terminal working path is not a directory: " + (dir.path() / "file.txt").string());
    auto missing = manager.create_session("ws-1", dir.path(), req("nope", {}, {}, {}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "terminal working directory not found: " + (dir.path() / "nope").string());

    // The two stages give different messages: opening the terminal names no shell, while a failed
    // start names the shell it tried.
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
    // Closing an unknown session is reported by false, not by an error.
    EXPECT_FALSE(manager.close_session("nope"));

    TerminalSessionInfo a1 = create("ws-a");
    TerminalSessionInfo b1 = create("ws-b");
    TerminalSessionInfo a2 = create("ws-a");
    // Terminals are kept in order of creation, so index 0 belongs to a1.
    auto a1_term = pty->spawned[0];
    a1_term->hangup_ends_process = false;  // a shell that ignores the hang-up
    const std::size_t before = log->items().size();
    manager.close_workspace_sessions("ws-a");
    EXPECT_TRUE(manager.list_workspace_sessions("ws-a").empty());
    ASSERT_EQ(manager.list_workspace_sessions("ws-b").size(), 1u);

    auto items = log->items();
    // Exactly two removals, in creation order, even though the shell of a1 is still running. The
    // ws-b session in between is untouched.
    ASSERT_EQ(items.size(), before + 2);
    EXPECT_EQ(*removed(items[before]), a1.id);
    EXPECT_EQ(*removed(items[before + 1]), a2.id);
    EXPECT_EQ(items[before].workspace_id, "ws-a");

    // The shell that ignored the hang-up ends later: nothing more is announced for it.
    {
        std::lock_guard lock(a1_term->mutex);
        // Only the hang-up has been sent so far; the kill would come after the grace period.
        EXPECT_EQ(a1_term->signals, std::vector<int>{SIGHUP});
    }
    a1_term->finish(0);
    // An event that must not come cannot be waited for, so the test allows a fixed time for it to
    // appear.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log->items().size(), before + 2);
}

}  // namespace
}  // namespace lurvik
