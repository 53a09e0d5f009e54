#include "supervision/daemon_supervisor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include "supervision/testing/socket_test_support.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {
namespace {

namespace fs = std::filesystem;
using lurvik::testing::FakeHealthServer;
using lurvik::testing::free_port;
using lurvik::testing::slurp;
using lurvik::testing::write_file;
using lurvik::testing::TempDir;
using lurvik::testing::wait_for;
using testing::Connection;
using testing::ScriptedServer;
using namespace std::chrono_literals;

// A copy of the stand-in daemon under the name lurvik-daemon in a folder of its own.
class StubDaemon {
public:
    explicit StubDaemon(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        fs::copy_file(LURVIK_STUB_DAEMON_EXE, exe(), fs::copy_options::overwrite_existing);
        fs::permissions(exe(), fs::perms::owner_all);
    }
    // Ends a daemon that the supervisor started, which the test itself has no handle for. Locals
    // are destroyed in reverse order, so declare a stub after the TempDir it lives in: the pid
    // file is then still there to read.
    ~StubDaemon() {
        // Only a process that still runs this very copy (its pid may have been reused).
        if (!fs::exists(dir_ / "pid")) return;
        pid_t pid = std::stoi(slurp(dir_ / "pid"));
        std::error_code ec;
        // On Linux this link names the program a pid is running. When the process is gone the read
        // fails and sets the error code, so nothing is signalled.
        auto running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && running == exe()) ::kill(pid, SIGKILL);
    }
    fs::path exe() const { return dir_ / "lurvik-daemon"; }
    void control(const std::string& name, const std::string& content = "") { write_file(dir_ / name, content); }
    // The argument record doubles as the sign of a start. It stays after the process has ended, so
    // a test that looks for a second start must remove it first, as end_stub does.
    bool started() const { return fs::exists(dir_ / "started-args"); }
    // The record holds one argument a line, so a path with spaces stays whole.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::stringstream in(slurp(dir_ / "started-args"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    pid_t pid() const { return std::stoi(slurp(dir_ / "pid")); }

private:
    fs::path dir_;
};

// GoogleTest builds a new fixture for each test, so folder and port are not carried over. Members
// are initialised in the order they are declared, so `tmp` must stay above `data`, which is made
// from it.
struct Fixture : ::testing::Test {
    TempDir tmp;
    fs::path data = tmp / "data";
    std::uint16_t port = free_port();

    // The base that tests adjust. With 50 ms between probes the default 25 start probes pause for
    // about 1.25 s in all, where the usual 200 ms would make it 5 s. The executable folder is two
    // levels deep so that "../Resources" beside it can exist too.
    SupervisorConfig config() {
        SupervisorConfig c;
        c.port = port;
        c.data_dir = data;
        c.exe_dir = tmp / "app" / "MacOS";
        c.probe_pause = 50ms;
        // Both Tailscale sources report nothing, so a test that stores no mode gets "local" even
        // on a machine that is on Tailscale.
        c.tailscale = {[] { return std::optional<nlohmann::json>(); },
                       [] { return std::vector<boost::asio::ip::address_v4>{}; }};
        return c;
    }
    // The supervisor holds a mutex and can be neither copied nor moved; returning it works because
    // the object is built directly in the caller's variable. A new one has no record of earlier
    // starts, so tests about the spacing must keep one supervisor through all their steps.
    DaemonSupervisor supervisor(SupervisorConfig c) {
        return DaemonSupervisor(std::move(c),
                                {system_process_launcher(), system_daemon_pid_check(), system_daemon_health_client()});
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    void desire(const std::string& mode) { ASSERT_TRUE(save_desired_network_mode(data, mode)); }
    // The stub in `tmp / "stub"` ends: killed, its port closed, its record of a start gone.
    void end_stub(const StubDaemon& stub) {
        ::kill(stub.pid(), SIGKILL);
        // The signal takes effect a little later. Without this wait the next check could still
        // find the old daemon on the port and take it for a running one.
        ASSERT_TRUE(wait_for([&] { return !system_daemon_health_client().accepts_connections(port); }));
        // With the record gone, started() speaks of the next start only.
        fs::remove(tmp / "stub" / "started-args");
    }
    // With another server on the port: the stub must never be started.
    DesktopStatus ensure_beside(std::uint16_t server_port, const StubDaemon& stub) {
        // The fixture's own port is replaced by the one the test's server listens on, so the
        // supervisor meets that server at its first probe.
        auto conf = config();
        conf.port = server_port;
        conf.daemon_bin_override = stub.exe();
        return supervisor(conf).ensure_daemon_running();
    }
};

// A daemon of ours (the one daemon.json names, holding the port) of this version in the desired
// mode is reused; a program that answers as one would gets no token and nothing is started.
TEST_F(Fixture, ReusesOurDaemonOfThisVersionInTheDesiredModeAndNoOtherProgram) {
    // The second case reports no mode at all and is still reused for "local": an empty mode counts
    // as local.
    struct Case {
        std::string mode_reported;
        std::string desired;
    } cases[] = {{"local", "local"}, {"", "local"}, {"tailscale", "tailscale"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desired + " reported as '" + c.mode_reported + "'");
        TempDir case_dir;
        StubDaemon running(case_dir / "running");
        running.control("data-dir", data.string());
        auto spawned = lurvik::testing::spawn_process(
            running.exe().string(), {"--network-mode", c.mode_reported, "--port", std::to_string(port)},
            case_dir.path());
        // Waits for the record and not just for an answer, because a daemon that answers before
        // daemon.json names it would not yet be taken as ours.
        ASSERT_TRUE(wait_for([&] { return fs::exists(data / "daemon.json"); }));
        desire(c.desired);
        auto conf = config();
        conf.daemon_bin_override = tmp / "no-such-file";  // only reuse can succeed
        auto connection = supervisor(conf).get_daemon_connection();
        ASSERT_TRUE(connection) << connection.error();
        // Compares the exact JSON the front end receives, names and order of the fields included.
        // Doubled braces stand for single ones in a format string, and {0} puts the same port into
        // both addresses.
        EXPECT_EQ(
            proto::to_json(*connection),
            fmt::format(R"({{"baseUrl":"http://127.0.0.1:{0}","wsUrl":"ws://127.0.0.1:{0}/api/v1/ws?token=)"
                        R"(stub-token-0123456789abcdefghijklmnop","token":"stub-token-0123456789abcdefghijklmnop"}})",
                        port));
        ::kill(spawned.pid, SIGKILL);
        lurvik::testing::wait_exit(spawned.pid);
        // Otherwise the wait in the next case would be satisfied at once by the record of the
        // daemon just killed.
        fs::remove(data / "daemon.json");
    }

    // Version and mode fit, so only the identity can rule this reply out: pid 1 is not a
    // lurvik-daemon of this user.
    FakeHealthServer other([&](int) { return FakeHealthServer::health(std::string(kAppVersion), 1, "local"); });
    // A token of 43 characters lies ready to be read, so the refusal below comes from the check of
    // the program and not from a missing token.
    write_file(data / "auth.token", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG\n");
    desire("local");
    auto conf = config();
    conf.port = other.port();
    StubDaemon stub(tmp / "never");
    conf.daemon_bin_override = stub.exe();
    auto connection = supervisor(conf).get_daemon_connection();
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(),
              fmt::format("Another program answers on port {0} as Lurvik's daemon would, but it is not this user's "
                          "lurvik-daemon, so Lurvik does not give it the token. Quit that program (ss -ltnp 'sport = "
                          "{0}' names it), then try again.",
                          other.port()));
    EXPECT_FALSE(stub.started());
}

// Covers a start from nothing: the stored mode, the port and the front-end folder must arrive as
// arguments in exactly this order, and the connection must then carry the token the new daemon
// wrote.
TEST_F(Fixture, StartsTheDaemonWithTheModePortAndFrontEndFolder) {
    StubDaemon stub(tmp / "stub");
    stub.control("data-dir", data.string());
    // Stored with a capital letter, yet expected as "tailscale" below: the mode is brought to its
    // one spelling before it reaches the command line.
    desire("Tailscale");
    auto conf = config();
    conf.daemon_bin_override = stub.exe();
    auto web = tmp / "app" / "Resources" / "web-ui";
    fs::create_directories(web);
    // The index file is what makes the folder count as a front end; without it the daemon would
    // get no --static-dir.
    write_file(web / "index.html", "<!doctype html>");
    conf.resource_dir = tmp / "app" / "Resources";
    auto sup = supervisor(conf);
    auto ok = sup.ensure_daemon_running();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(stub.args(), (std::vector<std::string>{"--network-mode", "tailscale", "--port", std::to_string(port),
                                                     "--static-dir", web.string()}));
    // The same supervisor is asked again while its daemon runs, so this call reuses that daemon
    // and only adds the addresses and the token.
    auto connection = sup.get_daemon_connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->token, "stub-token-0123456789abcdefghijklmnop");
    EXPECT_EQ(connection->ws_url,
              fmt::format("ws://127.0.0.1:{}/api/v1/ws?token=stub-token-0123456789abcdefghijklmnop", port));
}

TEST_F(Fixture, WithoutAFrontEndFolderTheDaemonGetsFourArguments) {
    StubDaemon stub(tmp / "app" / "MacOS");  // beside the desktop executable
    stub.control("data-dir", data.string());
    desire("local");
    auto conf = config();
    // An override that names no file is passed over instead of ending the search, so the copy
    // beside the desktop executable is found next.
    conf.daemon_bin_override = tmp / "no-such-file";
    auto ok = supervisor(conf).ensure_daemon_running();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(stub.args(), (std::vector<std::string>{"--network-mode", "local", "--port", std::to_string(port)}));
}

TEST_F(Fixture, ReplacesADaemonOfAnotherVersionOrMode) {
    // Each case differs in one point only: the first in the version with the mode as desired, the
    // second in the mode with the version as desired. Either one alone must lead to a replacement.
    struct Case {
        std::string old_version, old_mode, desired;
    } cases[] = {{"0.4.9", "local", "local"}, {"0.5.1", "lan", "tailscale"}};
    for (const auto& c : cases) {
        TempDir case_dir;
        StubDaemon old(case_dir / "old");
        old.control("version", c.old_version);
        // Ours: it serves our data folder.
        old.control("data-dir", data.string());
        auto spawned = lurvik::testing::spawn_process(
            old.exe().string(), {"--network-mode", c.old_mode, "--port", std::to_string(port)}, case_dir.path());
        auto conf = config();
        ASSERT_TRUE(wait_for([&] { return system_daemon_health_client().probe(port).has_value(); }));
        StubDaemon fresh(case_dir / "new");
        fresh.control("data-dir", data.string());
        desire(c.desired);
        conf.daemon_bin_override = fresh.exe();
        auto ok = supervisor(conf).ensure_daemon_running();
        ASSERT_TRUE(ok) << ok.error();
        // A process ended by a signal is reported as 128 plus its number, here 128 + 15 = 143.
        // That shows the old daemon got SIGTERM and was not killed outright.
        EXPECT_EQ(lurvik::testing::wait_exit(spawned.pid), 128 + SIGTERM);
        // Index 1 is the value that follows --network-mode.
        EXPECT_EQ(fresh.args()[1], c.desired);
        auto health = system_daemon_health_client().probe(port);
        ASSERT_TRUE(health);
        // An answer alone could still come from the old daemon; the pid shows that the new one now
        // holds the port.
        EXPECT_EQ(health->pid, static_cast<std::uint32_t>(fresh.pid()));
        ::kill(fresh.pid(), SIGKILL);
        // The next case starts its old daemon on the same port, which must be free by then.
        ASSERT_TRUE(wait_for([&] { return !system_daemon_health_client().probe(port); }));
    }
}

TEST_F(Fixture, RefusesToSignalAPidThatIsNotOurDaemon) {
    // The reply names a live process of this user that is not a lurvik-daemon.
    auto sleeper = lurvik::testing::spawn_process("/bin/sleep", {"30"}, tmp.path());
    // The pids are a live process of another program, init, 0, this test itself, and 4194309,
    // which lies above Linux's highest pid limit of 4194304. Zero matters because kill() with pid
    // 0 signals the caller's whole process group.
    struct Case {
        long pid;
    } cases[] = {{sleeper.pid}, {1}, {0}, {static_cast<long>(::getpid())}, {4194304 + 5}};
    for (const auto& c : cases) {
        // The version differs from the desktop's, so the reply would call for a replacement if its
        // pid were believed.
        FakeHealthServer server([&](int) { return FakeHealthServer::health("0.4.0", c.pid, "local"); });
        StubDaemon stub(tmp / ("stub-" + std::to_string(c.pid)));
        auto ok = ensure_beside(server.port(), stub);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), fmt::format("Another program answers on port {0} as Lurvik's daemon would, but it is "
                                          "not this user's lurvik-daemon, so Lurvik does not give it the token. Quit "
                                          "that program (ss -ltnp 'sport = {0}' names it), then try again.",
                                          server.port()));
        EXPECT_FALSE(stub.started());
    }
    EXPECT_EQ(::kill(sleeper.pid, 0), 0) << "the unrelated process must still run";
    ::kill(sleeper.pid, SIGKILL);
    lurvik::testing::wait_exit(sleeper.pid);
}

// An answer on the port that names a daemon of this user listening elsewhere: neither the check
// nor the stop before an update signals it.
TEST_F(Fixture, NeverSignalsADaemonThatDoesNotHoldThePort) {
    TempDir case_dir;
    StubDaemon elsewhere(case_dir / "elsewhere");
    // The daemon listens here while the server below answers on a port of its own and names that
    // daemon's pid. Program and user are then right, and only the port is wrong.
    auto other_port = free_port();
    auto spawned = lurvik::testing::spawn_process(
        elsewhere.exe().string(), {"--network-mode", "local", "--port", std::to_string(other_port)}, case_dir.path());
    ASSERT_TRUE(wait_for([&] { return system_daemon_health_client().probe(other_port).has_value(); }));
    FakeHealthServer naming([&](int) { return FakeHealthServer::health("0.4.0", spawned.pid, "local"); });
    StubDaemon stub(tmp / "stub");
    auto ok = ensure_beside(naming.port(), stub);
    ASSERT_FALSE(ok);
    EXPECT_FALSE(stub.started());
    auto conf = config();
    conf.port = naming.port();
    auto sup = supervisor(conf);
    // Asks for the stop directly, as ensure_daemon_running may refuse before it gets that far.
    EXPECT_FALSE(sup.terminate_stale_daemon(spawned.pid));
    sup.shutdown_daemon_for_update();
    // The stop before an update returns nothing, so its effect is read from the daemon: it must
    // still answer on its own port.
    EXPECT_TRUE(system_daemon_health_client().probe(other_port).has_value()) << "the daemon elsewhere was stopped";
    ::kill(spawned.pid, SIGKILL);
    lurvik::testing::wait_exit(spawned.pid);
}

TEST_F(Fixture, ADaemonThatDoesNotStopIsReportedWithItsMode) {
    StubDaemon old(tmp / "old");
    old.control("ignore-term");
    old.control("data-dir", data.string());
    auto spawned = lurvik::testing::spawn_process(
        old.exe().string(), {"--network-mode", "local", "--port", std::to_string(port)}, tmp.path());
    ASSERT_TRUE(wait_for([&] { return system_daemon_health_client().probe(port).has_value(); }));
    StubDaemon fresh(tmp / "new");
    desire("lan");
    auto conf = config();
    conf.daemon_bin_override = fresh.exe();
    auto ok = supervisor(conf).ensure_daemon_running();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), fmt::format("Lurvik's daemon 0.5.1 (pid {}) did not stop; it still runs in local mode on "
                                      "port {}",
                                      spawned.pid, port));
    // Starting a second daemon while the first holds the port would be useless, so a failed stop
    // must end the whole attempt.
    EXPECT_FALSE(fresh.started());
}

// This user's daemon of another data folder on the port (of this version or another) is left
// running, its terminals with it, and said by its pid; nothing is started.
TEST_F(Fixture, LeavesThisUsersDaemonOfAnotherDataFolderAndSaysSo) {
    // The first version equals the desktop's, so that daemon would be reused if version and mode
    // decided alone; the second would be replaced. The other data folder must outweigh both.
    for (const std::string version : {"0.5.1", "0.4.9"}) {
        TempDir case_dir;
        StubDaemon other(case_dir / "other");
        other.control("version", version);
        other.control("data-dir", (case_dir / "other-data").string());
        auto spawned = lurvik::testing::spawn_process(
            other.exe().string(), {"--network-mode", "local", "--port", std::to_string(port)}, case_dir.path());
        ASSERT_TRUE(wait_for([&] { return system_daemon_health_client().probe(port).has_value(); }));
        StubDaemon fresh(case_dir / "new");
        fresh.control("data-dir", data.string());
        auto conf = config();
        conf.daemon_bin_override = fresh.exe();
        auto ok = supervisor(conf).ensure_daemon_running();
        ASSERT_FALSE(ok) << version;
        EXPECT_EQ(ok.error(), fmt::format("Another lurvik-daemon of this user (pid {0}, version {1}) serves another "
                                          "data folder on port {2}, so Lurvik leaves it running and starts none. "
                                          "Stop it (kill {0}), then try again.",
                                          spawned.pid, version, port));
        EXPECT_FALSE(fresh.started());
        EXPECT_EQ(::kill(spawned.pid, 0), 0) << "the other data folder's daemon was stopped";
        ::kill(spawned.pid, SIGKILL);
        lurvik::testing::wait_exit(spawned.pid);
        // Both rounds use the fixture's port, so the next daemon can start only after this one has
        // let go of it.
        ASSERT_TRUE(wait_for([&] { return !system_daemon_health_client().probe(port); }));
    }
}

TEST_F(Fixture, AStartedDaemonThatNeverAnswersTimesOut) {
    StubDaemon silent(tmp / "silent");
    silent.control("silent");
    auto conf = config();
    conf.daemon_bin_override = silent.exe();
    // Four probes at 50 ms keep the wait near 0.2 s.
    conf.start_probes = 4;
    auto ok = supervisor(conf).ensure_daemon_running();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), fmt::format("timed out waiting for lurvik-daemon on port {}", port));
    EXPECT_TRUE(wait_for([&] { return silent.started(); }));
}

TEST_F(Fixture, AnAnsweringDaemonWithoutATokenIsNotEnough) {
    StubDaemon stub(tmp / "stub");  // no data-dir: it never writes auth.token
    auto conf = config();
    conf.daemon_bin_override = stub.exe();
    conf.start_probes = 4;
    auto ok = supervisor(conf).ensure_daemon_running();
    ASSERT_FALSE(ok);
    // The health reply is there, but readiness needs the token as well, because a connection
    // without it would be of no use to the front end. The message is the same as for a silent
    // daemon.
    EXPECT_EQ(ok.error(), fmt::format("timed out waiting for lurvik-daemon on port {}", port));
}

// Whatever another program on the port does with a health probe, the supervision says at
// once that the port is taken, with one probe and one connection, and starts nothing there.
TEST_F(Fixture, AnotherProgramOnThePortIsSaidAtOnceAndNothingStarts) {
    // The three programs cover an error status, a success whose body is not a health record, and a
    // connection held for up to 2 s without a word. All must lead to the same message.
    struct Case {
        const char* what;
        ScriptedServer::Handler serve;
    } cases[] = {
        {"an HTTP server",
         [](Connection& c) {
             c.receive_some(4096);
             c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
         }},
        {"an answer that is no health record",
         [](Connection& c) {
             c.receive_some(4096);
             c.send("HTTP/1.0 200 OK\r\n\r\nhello");
         }},
        {"a program that says nothing", [](Connection& c) { c.receive_all(2s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir case_dir;
        ScriptedServer other(c.serve);
        StubDaemon stub(case_dir / "stub");
        auto ok = ensure_beside(other.port(), stub);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), fmt::format("Another program is using port {0} on this computer, so Lurvik cannot start "
                                          "its daemon. Quit that program (ss -ltnp 'sport = {0}' names it), then try "
                                          "again.",
                                          other.port()));
        EXPECT_FALSE(stub.started());
        // The server takes what the kernel accepted for it a little later.
        EXPECT_TRUE(wait_for([&] { return other.accepted() >= 2; }));
        // The wait above ends at two or more, so this line fails if a further connection was taken
        // by then.
        EXPECT_EQ(other.accepted(), 2);
    }
}

// A daemon that ends is started again at once; while it keeps ending soon after its starts,
// each further start waits twice as long as the one before, and the refusal says when the
// next start comes. After a quiet spell it is started at once again.
TEST_F(Fixture, ADaemonThatKeepsEndingIsStartedAgainAfterGrowingWaits) {
    StubDaemon stub(tmp / "stub");
    stub.control("data-dir", data.string());
    desire("local");
    auto conf = config();
    conf.daemon_bin_override = stub.exe();
    auto origin = StartSpacing::Clock::now();
    auto now = origin;
    // The spacing reads this variable instead of the clock, so a minute passes by assignment. The
    // function refers to `now`, which must therefore outlive the supervisor and is declared before
    // it.
    conf.now = [&] { return now; };
    auto sup = supervisor(conf);
    // Waits count from the last start. After the one at 400 ms the wait is 1 s, so the next is due
    // at 1400 ms: at 900 ms, 0.5 s are left, said as 1 s. After 1400 ms the wait is 2 s, due at
    // 3400 ms: 1.4 s left is said as 2 s, and 1 ms as 1 s. The last step comes a full minute after
    // the start at 3400 ms.
    struct Step {
        std::chrono::milliseconds at;
        std::optional<int> next_start_in_s;  // none: it starts
    } steps[] = {{0ms, {}},   {400ms, {}}, {900ms, 1},   {1400ms, {}},
                 {2000ms, 2}, {3399ms, 1}, {3400ms, {}}, {63400ms, {}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        // The daemon of the step before ends.
        if (stub.started()) {
            // A failed ASSERT inside end_stub would leave only that helper; this wrapper ends the
            // test as well.
            ASSERT_NO_FATAL_FAILURE(end_stub(stub));
        }
        now = origin + step.at;
        auto ok = sup.ensure_daemon_running();
        if (!step.next_start_in_s) {
            EXPECT_TRUE(ok) << ok.error();
            EXPECT_TRUE(stub.started());
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), fmt::format("lurvik-daemon ended soon after it was started; Lurvik is waiting {} s "
                                              "before it starts it again.",
                                              *step.next_start_in_s));
            EXPECT_FALSE(stub.started());
        }
    }
}

// The user's Retry does not wait out the spacing: the start comes at once, and counts as one.
TEST_F(Fixture, ARetryTheUserAskedForStartsAtOnceDuringAWait) {
    StubDaemon stub(tmp / "stub");
    stub.control("data-dir", data.string());
    desire("local");
    auto conf = config();
    conf.daemon_bin_override = stub.exe();
    auto origin = StartSpacing::Clock::now();
    auto now = origin;
    conf.now = [&] { return now; };
    auto sup = supervisor(conf);
    // The first start and the immediate restart use up what is allowed without waiting, so the
    // next start has to wait 1 s, until 1400 ms.
    for (auto at : {0ms, 400ms}) {
        now = origin + at;
        ASSERT_TRUE(sup.ensure_daemon_running());
        ASSERT_NO_FATAL_FAILURE(end_stub(stub));
    }
    now = origin + 900ms;
    ASSERT_FALSE(sup.ensure_daemon_running());
    EXPECT_FALSE(stub.started());
    // The clock still stands at 900 ms, so only the argument makes the difference to the refusal
    // just before.
    auto retried = sup.get_daemon_connection(true);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_TRUE(stub.started());
    ASSERT_NO_FATAL_FAILURE(end_stub(stub));
    // The next start without the user waits longer again.
    auto held = sup.ensure_daemon_running();
    // The retry counted as a start at 900 ms and doubled the wait from 1 s to 2 s. The clock has
    // not moved since, so the full 2 s are left.
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(),
              "lurvik-daemon ended soon after it was started; Lurvik is waiting 2 s before it starts it again.");
}

// A daemon that ends before it answers is said at once, with how it ended, not after the wait
// for it has run out.
TEST_F(Fixture, AStartedDaemonThatEndsAtOnceIsSaidWithHowItEnded) {
    struct Case {
        std::string status;
        std::string said;
    } cases[] = {{"1", "exited with status 1"}, {"-9", "was ended by signal 9 (Killed)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TempDir case_dir;
        StubDaemon stub(case_dir / "stub");
        stub.control("data-dir", data.string());
        stub.control("exit-status", c.status);
        auto conf = config();
        conf.daemon_bin_override = stub.exe();
        conf.start_probes = 1000;  // 50 s of waiting that the daemon's end cuts short
        auto ok = supervisor(conf).ensure_daemon_running();
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), fmt::format("lurvik-daemon {} right after it was started, before it answered on port {}",
                                          c.said, port));
    }
}

TEST_F(Fixture, NoExecutableAnywhere) {
    auto conf = config();
    fs::create_directories(tmp / "folder");
    // The override exists but is a folder, which does not count as an executable. Nothing lies in
    // the other places either, so the search comes up empty.
    conf.daemon_bin_override = tmp / "folder";
    auto ok = supervisor(conf).ensure_daemon_running();
    ASSERT_FALSE(ok);
    // Finding the text at position 0 means the message begins with it; what follows in the
    // brackets is left open.
    EXPECT_EQ(ok.error().rfind("could not locate lurvik-daemon binary (", 0), 0u) << ok.error();
}

// Takes away the preferred places one by one to show the order: override, folder of the desktop
// executable, then build tree. The front-end folder is tested the other way round, by adding a
// better place last.
TEST_F(Fixture, BinaryAndFrontEndFolderSearchOrder) {
    auto conf = config();
    fs::create_directories(conf.exe_dir);
    write_file(conf.exe_dir / "lurvik-daemon", "");
    write_file(tmp / "dev-daemon", "");
    conf.dev_daemon_candidates = {tmp / "dev-daemon"};
    conf.daemon_bin_override = tmp / "missing";
    EXPECT_EQ(supervisor(conf).resolve_daemon_binary(), conf.exe_dir / "lurvik-daemon");
    fs::remove(conf.exe_dir / "lurvik-daemon");
    EXPECT_EQ(supervisor(conf).resolve_daemon_binary(), tmp / "dev-daemon");

    fs::create_directories(tmp / "dev-ui");
    conf.dev_web_ui_candidates = {tmp / "dev-ui"};
    EXPECT_EQ(supervisor(conf).resolve_web_ui_dir(), std::nullopt) << "a folder without index.html does not count";
    write_file(tmp / "dev-ui" / "index.html", "");
    EXPECT_EQ(supervisor(conf).resolve_web_ui_dir(), tmp / "dev-ui");
    fs::create_directories(tmp / "app" / "Resources" / "web-ui");
    write_file(tmp / "app" / "Resources" / "web-ui" / "index.html", "");
    // Paths are compared as written, without resolving "..", so the expected one must be spelled
    // the way the search builds it.
    EXPECT_EQ(supervisor(conf).resolve_web_ui_dir(), conf.exe_dir / ".." / "Resources" / "web-ui");
}

TEST_F(Fixture, TokenIsReadAsTheDaemonReadsIt) {
    auto sup = supervisor(config());
    // Neither the file nor its folder exists yet; that gives an empty token and no error.
    EXPECT_EQ(sup.read_auth_token(), "");
    fs::create_directories(data);
    std::string token(40, 't');
    write_file(data / "auth.token", "  " + token + "\n");
    EXPECT_EQ(sup.read_auth_token(), token);
    // Too short for the daemon, which would replace it: not handed to the front end.
    write_file(data / "auth.token", "  abc\n");
    EXPECT_EQ(sup.read_auth_token(), "");
    // The two added bytes are not valid UTF-8, so the whole file is refused even though 40 good
    // characters come first.
    write_file(data / "auth.token", token + "\xff\xfe");
    EXPECT_EQ(sup.read_auth_token(), "");
}

// The desktop and the daemon of one build carry one version, so the desktop reuses the daemon
// it was built with instead of stopping it on every check.
TEST_F(Fixture, ReusesTheDaemonOfItsOwnBuild) {
    auto daemon = lurvik::testing::spawn_process(
        LURVIK_DAEMON_EXE, {"--port", std::to_string(port), "--data-dir", data.string()}, tmp.path());
    ASSERT_TRUE(wait_for([&] { return system_daemon_health_client().probe(port).has_value(); }));
    auto health = system_daemon_health_client().probe(port);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->version, kAppVersion);
    desire("local");
    auto conf = config();
    conf.daemon_bin_override = tmp / "no-such-file";  // nothing could be started in its place
    auto ok = supervisor(conf).ensure_daemon_running();
    EXPECT_TRUE(ok) << ok.error();
    auto after = system_daemon_health_client().probe(port);
    // The same pid before and after shows that the daemon was kept and not stopped and started
    // again.
    EXPECT_TRUE(after && after->pid == static_cast<std::uint32_t>(daemon.pid)) << "the daemon was replaced";
    ::kill(daemon.pid, SIGTERM);
    EXPECT_EQ(lurvik::testing::wait_exit(daemon.pid), 0);
}

}  // namespace
}  // namespace lurvik::desktop
