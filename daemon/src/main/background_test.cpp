/*
 * Checks the port probe, the pid check, the change of network mode, the pairing summary and the
 * front-end folder lookup. The restart tests work with real processes: they pick a free port,
 * spawn the daemon on a temporary data directory, poll until it answers, call
 * ensure_background_daemon_mode and then compare the answer on the port with daemon.json. Where
 * the other side must misbehave, a FakeHealthServer takes the daemon's place; its callback gets
 * the number of the request and returns the raw HTTP response. Spawned children are signalled and
 * then waited for, so that none outlives its test.
 */
#include "main/background.h"
#include "client/daemon_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "server/testing/fixed_host_facts.h"
#include "testing/process_test_support.h"

namespace lurvik {
namespace {

// Shared by the restart tests. It launches real executables, so the path given in the options
// decides whether a start could succeed at all.
SystemProcessRunner processes;

using testing::FakeHealthServer;
using testing::slurp;

TEST(HealthProbe, ReadsTheRecordAndRefusesEverythingElse) {
    FakeHealthServer ok([](int) { return FakeHealthServer::health("0.5.1", 42, "lan"); });
    auto h = probe_local_health(ok.port());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pid, 42u);
    EXPECT_EQ(h->network_mode, "lan");

    // Bare LF line ends, HTTP/1.0 and a record without network_mode must still be read; the absent
    // mode comes back as an empty string, not as a failure.
    FakeHealthServer lf([](int) {
        return std::optional<std::string>(
            "HTTP/1.0 200 OK\nContent-Type: application/json\n\n"
            R"({"status":"ok","version":"0.5.1","pid":7})");
    });
    h = probe_local_health(lf.port());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->network_mode, "");

    // The body is a complete record, so the 401 status alone has to make the probe refuse it.
    FakeHealthServer unauthorized([](int) {
        return std::optional<std::string>(
            "HTTP/1.1 401 Unauthorized\r\n\r\n"
            R"({"status":"ok","version":"0.5.1","pid":7})");
    });
    EXPECT_FALSE(probe_local_health(unauthorized.port()));
    // Here the status is fine and the body is valid JSON, but it has none of the record's fields.
    FakeHealthServer not_health([](int) { return std::optional<std::string>("HTTP/1.1 200 OK\r\n\r\n{\"x\":1}"); });
    EXPECT_FALSE(probe_local_health(not_health.port()));
    // Nothing listens on this port, which must give an empty result just as a bad answer does.
    EXPECT_FALSE(probe_local_health(testing::free_port()));

    // A peer that keeps the connection open: what arrived within the read window counts.
    FakeHealthServer lingering([](int) { return FakeHealthServer::health("0.5.1", 9, "local"); }, true);
    // The server does not close, so a probe that waited for the end of the stream would hang; the
    // bound of 650 ms shows that it stops reading by itself.
    auto started = std::chrono::steady_clock::now();
    h = probe_local_health(lingering.port());
    EXPECT_TRUE(h);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(650));
}

TEST(BackgroundRestart, SignalsOnlyPlausibleDaemonsOfThisUser) {
    testing::TempDir dir;
    // This process is alive and belongs to the same user, so its executable is what must rule it
    // out.
    auto sleeper = testing::spawn_process("/bin/sleep", {"30"}, dir.path());
    // For kill(), 0 and negative numbers address process groups, and 1 is the init process, so
    // none of them may ever pass as a daemon.
    EXPECT_FALSE(is_signalable_daemon_pid(0));
    EXPECT_FALSE(is_signalable_daemon_pid(1));
    EXPECT_FALSE(is_signalable_daemon_pid(-5));
    EXPECT_FALSE(is_signalable_daemon_pid(::getpid()));
    // 2^40 does not fit a 32-bit pid_t: its low 32 bits are all zero, so a plain narrowing would
    // turn it into 0, the caller's own process group. The range has to be checked on the 64-bit
    // value.
    EXPECT_FALSE(is_signalable_daemon_pid(std::int64_t{1} << 40));
    EXPECT_FALSE(is_signalable_daemon_pid(sleeper.pid));
    auto daemon =
        testing::spawn_process(testing::daemon_exe(), {"--port", "0", "--data-dir", (dir / "d").string()}, dir.path());
    // Polled instead of asked once, because a child just spawned may not be running the daemon's
    // executable yet.
    EXPECT_TRUE(testing::wait_for([&] { return is_signalable_daemon_pid(daemon.pid); }));
    ::kill(daemon.pid, SIGTERM);
    ::kill(sleeper.pid, SIGKILL);
    testing::wait_exit(daemon.pid);
    testing::wait_exit(sleeper.pid);
}

// Our daemon (the one daemon.json names, holding the port) is reused; a program answering as a
// fitting daemon would is refused, and nothing is started beside it.
TEST(BackgroundRestart, ReusesOurDaemonOfThisVersionInTheModeAndNoOtherProgram) {
    testing::TempDir dir;
    auto port = testing::free_port();
    auto daemon = testing::spawn_process(
        testing::daemon_exe(), {"--port", std::to_string(port), "--data-dir", (dir / "data").string()}, dir.path());
    // Without this wait the call below could find the port silent and try to start a daemon
    // instead of reusing this one.
    ASSERT_TRUE(testing::wait_for([&] { return probe_local_health(port).has_value(); }));
    // The executable does not exist, so a good result can come only from reusing the running
    // daemon.
    auto r = ensure_background_daemon_mode(processes, dir / "data", port, std::nullopt, NetworkMode::Local,
                                           {dir / "never-started"});
    EXPECT_TRUE(r) << r.error().message();
    auto health = probe_local_health(port);
    // The same pid still answers, so the daemon was neither stopped nor replaced.
    EXPECT_TRUE(health && health->pid == static_cast<std::uint32_t>(daemon.pid));
    ::kill(daemon.pid, SIGTERM);
    EXPECT_EQ(testing::wait_exit(daemon.pid), 0);

    FakeHealthServer fake([](int) { return FakeHealthServer::health("0.5.1", 1, ""); });  // empty mode counts as local
    // The version and mode fit, but dir holds no daemon.json naming this server. The real
    // executable is passed so that a mistaken start would leave a daemon.json for the last check
    // to find.
    r = ensure_background_daemon_mode(processes, dir.path(), fake.port(), std::nullopt, NetworkMode::Local,
                                      {testing::daemon_exe()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("Another program answers on port {0} as Lurvik's daemon would, but it is not this user's "
                          "lurvik-daemon, so Lurvik does not give it the token. Quit that program (ss -ltnp 'sport = "
                          "{0}' names it), then try again.",
                          fake.port()));
    // One request is the first probe; a second would mean that the call had gone on to wait for a
    // daemon.
    EXPECT_EQ(fake.requests(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "daemon.json"));
}

// Takes a daemon from lan to local on the same port and data directory, which works only if the
// old one has released both before the new one starts.
TEST(BackgroundRestart, ReplacesOurDaemonInAnotherMode) {
    testing::TempDir dir;
    auto data = dir / "data";
    auto port = testing::free_port();
    auto old = testing::spawn_process(
        testing::daemon_exe(), {"--port", std::to_string(port), "--network-mode", "lan", "--data-dir", data.string()},
        dir.path());
    ASSERT_TRUE(testing::wait_for([&] { return probe_local_health(port).has_value(); }));
    auto r =
        ensure_background_daemon_mode(processes, data, port, std::nullopt, NetworkMode::Local, {testing::daemon_exe()});
    ASSERT_TRUE(r) << r.error().message();
    // SIGTERM stops the old daemon in order: it exits cleanly, and the new one records itself.
    EXPECT_EQ(testing::wait_exit(old.pid), 0);
    // The old daemon removes daemon.json on its way out only if the file still names its own pid,
    // so what is read here is the new daemon's record.
    auto info = nlohmann::json::parse(slurp(data / "daemon.json"));
    EXPECT_NE(info["pid"], old.pid);
    EXPECT_EQ(info["port"], port);
    EXPECT_EQ(info["network_mode"], "local");
    auto health = probe_local_health(port);
    ASSERT_TRUE(health);
    // Ties the two sources together: the process answering on the port is the one that daemon.json
    // names.
    EXPECT_EQ(health->pid, info["pid"].get<std::uint32_t>());
    // The test never spawned this process itself, so the record is its source for the pid to stop.
    // SIGINT takes the same orderly path as the SIGTERM used above and must also end in status 0.
    pid_t fresh = info["pid"].get<pid_t>();
    ::kill(fresh, SIGINT);
    EXPECT_EQ(testing::wait_exit(fresh), 0);
}

TEST(BackgroundRestart, RefusesToReplaceWhatIsNotOurDaemon) {
    testing::TempDir dir;
    auto bystander = testing::spawn_process("/bin/sleep", {"30"}, dir.path());
    // Three pids that must not be signalled: init, the test itself and a process of the same user
    // that runs another executable.
    for (long pid : {1L, static_cast<long>(::getpid()), static_cast<long>(bystander.pid)}) {
        // An old version first, then (were anything started) the desired mode.
        FakeHealthServer fake([pid](int n) {
            return n == 1 ? FakeHealthServer::health("0.4.0", pid, "lan")
                          : FakeHealthServer::health("0.5.1", 5, "local");
        });
        auto r = ensure_background_daemon_mode(processes, dir.path(), fake.port(), std::nullopt, NetworkMode::Local,
                                               {dir / "never-started"});
        // If the call went on to start or wait, the second answer would satisfy it and the result
        // would be a success, so a wrong decision shows up here.
        ASSERT_FALSE(r) << pid;
        EXPECT_EQ(r.error().message(),
                  fmt::format("Another program answers on port {0} as Lurvik's daemon would, but it is not this "
                              "user's lurvik-daemon, so Lurvik does not give it the token. Quit that program (ss "
                              "-ltnp 'sport = {0}' names it), then try again.",
                              fake.port()));
        EXPECT_EQ(fake.requests(), 1) << pid;  // neither a stop wait nor a start
    }
    EXPECT_EQ(::kill(bystander.pid, 0), 0);
    ::kill(bystander.pid, SIGKILL);
    testing::wait_exit(bystander.pid);
}

TEST(BackgroundRestart, TimesOutWhenNoDaemonAnswersInTheMode) {
    testing::TempDir dir;
    auto port = testing::free_port();
    auto started = std::chrono::steady_clock::now();
    // /bin/true exits at once and never opens the port, so the wait has to run to its deadline.
    auto r =
        ensure_background_daemon_mode(processes, dir.path(), port, std::nullopt, NetworkMode::Local, {"/bin/true"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("timed out waiting for lurvik-daemon on port {}", port));
    // The lower bound shows that the call keeps polling for at least 4.5 s, even though the
    // started program has long ended.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
}

// Host facts for a machine named studio; an argument of nullopt leaves that fact undetected.
testing::FixedHostFacts pairing_host(std::optional<std::string> ip, std::optional<std::string> dns,
                                     std::optional<std::string> lan) {
    testing::FixedHostFacts host("studio");
    host.with_tailscale_self({std::move(ip), std::move(dns)}).with_lan_ip(std::move(lan));
    return host;
}

TEST(PairingSummary, LinesByWhatIsKnown) {
    testing::TempDir dir;
    // The file ends in a newline, but the expected token is the 40 characters alone, so loading
    // must trim it.
    testing::write_file(dir / "auth.token", std::string(40, 'k') + "\n");
    std::string token(40, 'k');
    FakeHealthServer fake([](int) { return FakeHealthServer::health("0.5.1", 3, ""); });
    struct Case {
        std::optional<std::string> ip, dns, lan;
        // The lines expected after the token line. {port} and {t} are placeholders, since the fake
        // server's port is known only at run time.
        std::string tail;
    };
    // Every summary gives a link: to the address the serving mode is reached at, else loopback.
    std::vector<Case> cases{
        {"100.64.0.7", "studio.tail.ts.net", "192.168.1.4",
         "Tailscale IP: 100.64.0.7\nPairing URL:  http://100.64.0.7:{port}/#token={t}\n"
         "MagicDNS URL: http://studio.tail.ts.net:{port}/#token={t}\nLAN IP:       192.168.1.4\n"},
        {std::nullopt, std::nullopt, std::nullopt,
         "Tailscale IP: not detected\nPairing URL:  http://127.0.0.1:{port}/#token={t}\n"},
        {std::nullopt, "studio.tail.ts.net", std::nullopt,
         "Tailscale IP: not detected\nPairing URL:  http://127.0.0.1:{port}/#token={t}\n"
         "MagicDNS URL: http://studio.tail.ts.net:{port}/#token={t}\n"},
    };
    testing::write_file(dir / "host-settings.json", R"({"network_mode":"tailscale"})");
    for (const auto& c : cases) {
        auto host = pairing_host(c.ip, c.dns, c.lan);
        std::ostringstream out;
        ASSERT_TRUE(print_pairing_summary(dir.path(), fake.port(), host, out));
        std::string tail = c.tail;
        for (auto [from, to] :
             {std::pair<std::string, std::string>{"{port}", std::to_string(fake.port())}, {"{t}", token}}) {
            // Searching from the start each time ends because neither replacement, digits or a run
            // of k, contains a placeholder.
            for (auto at = tail.find(from); at != std::string::npos; at = tail.find(from))
                tail.replace(at, from.size(), to);
        }
        // A daemon with an empty mode is shown with the stored mode.
        EXPECT_EQ(out.str(), fmt::format("Host:         studio\nDaemon:       running\nNetwork mode: tailscale\n"
                                         "Port:         {}\nToken:        {}\n",
                                         fake.port(), token) +
                                 tail);
    }
}

TEST(PairingSummary, FailsBeforePrintingWhenTheTokenCannotBeLoaded) {
    testing::TempDir dir;
    // A directory in the token's place can be neither read as a token nor replaced by a new token
    // file, and unlike missing permissions this holds for root as well.
    std::filesystem::create_directory(dir / "auth.token");
    auto host = pairing_host(std::nullopt, std::nullopt, std::nullopt);
    std::ostringstream out;
    EXPECT_FALSE(print_pairing_summary(dir.path(), testing::free_port(), host, out));
    EXPECT_EQ(out.str(), "");
}

TEST(StaticDirResolution, NeedsAnIndex) {
    testing::TempDir dir;
    // The folder exists but has no index.html. The lookup then goes on to its two fallback places,
    // so this also relies on neither holding a front end.
    EXPECT_FALSE(resolve_bundled_static_dir(dir.path()));
    testing::write_file(dir / "index.html", "x");
    EXPECT_EQ(resolve_bundled_static_dir(dir.path()), dir.path());
}

}  // namespace
}  // namespace lurvik
