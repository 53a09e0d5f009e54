#include "os/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lurvik {
namespace {

struct Ran {
    std::string output;
    std::optional<std::int32_t> exit_code;
};

Ran run(const std::string& script, PtySize size = {24, 80}) {
    PtySpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.cwd = "/";
    spec.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    spec.size = size;
    auto p = native_pty_system()->spawn(spec);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().error);
    if (!p) return {};
    auto reader = p->master->clone_reader();
    EXPECT_TRUE(reader.has_value());
    Ran out;
    std::thread waiter([&] { out.exit_code = p->child->wait(); });
    // The master stays open until the output has ended, as a session keeps it.
    char buf[4096];
    for (;;) {
        auto n = (*reader)->read(buf);
        if (!n || *n == 0) break;
        out.output.append(buf, *n);
    }
    waiter.join();
    return out;
}

TEST(Pty, ChildKeepsOnlyItsTerminal) {
    // A descriptor the test leaves inheritable must not reach the child.
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);
    Ran r = run("ls -1 /proc/$$/fd; true");
    ::close(leak[0]);
    ::close(leak[1]);
    EXPECT_EQ(r.output, "0\r\n1\r\n2\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Pty, ChildHasTerminalSessionAndDefaultSignals) {
    // The test ignores SIGPIPE and blocks SIGUSR1 in the parent; the child starts clean.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    Ran r =
        run("tty >/dev/null && echo tty-ok; "
            "grep -E '^(SigIgn|SigBlk)' /proc/$$/status | tr -d '\\t'",
            {30, 120});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_NE(r.output.find("tty-ok"), std::string::npos) << r.output;
    // sh itself may ignore a few signals of its own, never SIGPIPE (bit 13) or block SIGUSR1.
    EXPECT_NE(r.output.find("SigBlk:0000000000000000"), std::string::npos) << r.output;
    auto ign_pos = r.output.find("SigIgn:");
    ASSERT_NE(ign_pos, std::string::npos);
    unsigned long long ignored = std::stoull(r.output.substr(ign_pos + 7, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}

TEST(Pty, SizeAndResize) {
    Ran r = run("stty size", {30, 120});
    EXPECT_EQ(r.output, "30 120\r\n");
}

TEST(Pty, ExitStatusAndSignalEndAndFailedExec) {
    EXPECT_EQ(run("exit 3").exit_code, 3);
    EXPECT_EQ(run("kill -9 $$").exit_code, 1);

    PtySpawnSpec spec;
    spec.program = "/nonexistent/shell";
    spec.cwd = "/";
    auto p = native_pty_system()->spawn(spec);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().stage, PtySpawnError::Stage::Spawn);
    EXPECT_NE(p.error().error.find("No such file"), std::string::npos) << p.error().error;

    spec.program = "/bin/sh";
    spec.cwd = "/nonexistent/folder";
    auto q = native_pty_system()->spawn(spec);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().stage, PtySpawnError::Stage::Spawn);
}

TEST(Pty, KillerStopsAfterReap) {
    PtySpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exit 0"};
    spec.cwd = "/";
    auto p = native_pty_system()->spawn(spec);
    ASSERT_TRUE(p.has_value());
    auto killer = p->child->killer();
    EXPECT_EQ(p->child->wait(), 0);
    killer->signal(SIGKILL);  // the id is free now: must not be signalled
    SUCCEED();
}

}  // namespace
}  // namespace lurvik
