// The real executable: start-up, files in the data directory, shutdown, failures.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <regex>
#include <thread>

#include "fs_ops/fs_ops.h"
#include "fs_ops/in_place_writes.h"
#include "server/testing/test_clients.h"
#include "testing/engine_test_support.h"
#include "testing/killed_writer.h"
#include "testing/process_test_support.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::slurp;

struct RunningDaemon {
    testing::Spawned proc;
    json info;
    std::uint16_t port() const { return info["port"].get<std::uint16_t>(); }
};

// Starts the daemon (in `env` when given) and waits for its daemon.json.
RunningDaemon start_daemon(const testing::TempDir& dir, const std::filesystem::path& data,
                           std::vector<std::string> args, const std::vector<std::string>* env = nullptr) {
    args.insert(args.end(), {"--data-dir", data.string()});
    RunningDaemon d;
    d.proc = testing::spawn_process(testing::daemon_exe(), args, dir.path(), env);
    bool up = testing::wait_for([&] {
        auto text = slurp(data / "daemon.json");
        if (text.empty() || text.back() != '}') return false;
        d.info = json::parse(text, nullptr, false);
        return !d.info.is_discarded() && d.info["pid"] == d.proc.pid;
    });
    EXPECT_TRUE(up) << slurp(d.proc.err);
    return d;
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(DaemonProcess, ServesThenCleansUpOnInterrupt) {
    testing::TempDir dir;
    auto data = dir / "data";
    auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto d = start_daemon(dir, data, {"--port", "0"});
    EXPECT_EQ(d.info["bind"], "127.0.0.1");
    EXPECT_NE(d.port(), 0);
    EXPECT_EQ(d.info["version"], "0.5.1");
    EXPECT_EQ(d.info["network_mode"], "local");
    EXPECT_GE(d.info["started_at_ms"].get<std::int64_t>(), before);
    auto text = slurp(data / "daemon.json");
    EXPECT_EQ(text.substr(0, 10), "{\n  \"pid\":");
    EXPECT_EQ(mode_of(data), 0700u) << "the data directory is owner-only";
    EXPECT_EQ(mode_of(data / "state.db"), 0600u);

    ASSERT_TRUE(testing::wait_for([&] { return slurp(d.proc.out).find("listening") != std::string::npos; }));
    EXPECT_NE(slurp(d.proc.out)
                  .find(fmt::format("lurvik-daemon v0.5.1 listening on http://127.0.0.1:{} (mode: local)", d.port())),
              std::string::npos);

    auto token = slurp(data / "auth.token");
    EXPECT_EQ(token.size(), 65u);
    EXPECT_EQ(mode_of(data / "auth.token"), 0600u);

    auto health = testing::http_request(d.port(), boost::beast::http::verb::get, "/api/v1/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(json::parse(health.body)["pid"], d.proc.pid);
    token.pop_back();
    auto authed = testing::http_request(d.port(), boost::beast::http::verb::get, "/api/v1/mcp/status",
                                        {{"Authorization", "Bearer " + token}});
    EXPECT_NE(authed.status, 401u);
    EXPECT_EQ(testing::http_request(d.port(), boost::beast::http::verb::get, "/api/v1/mcp/status").status, 401u);

    // Every socket of the daemon, and its hold on the data folder, is close-on-exec: a terminal's
    // shell keeps neither.
    int sockets = 0, locks = 0;
    for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", d.proc.pid))) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target == data / "daemon.lock") ++locks;
        else if (ec || target.string().rfind("socket:", 0) != 0) continue;
        else ++sockets;
        auto info = slurp(fmt::format("/proc/{}/fdinfo/{}", d.proc.pid, fd.path().filename().string()));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info, m, std::regex("flags:\\s*([0-7]+)")));
        EXPECT_TRUE(std::stoul(m[1], nullptr, 8) & 02000000) << info;
    }
    EXPECT_GE(sockets, 1);
    EXPECT_EQ(locks, 1);

    ::kill(d.proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(d.proc.pid), 0);
    EXPECT_FALSE(std::filesystem::exists(data / "daemon.json"));
    EXPECT_NE(slurp(d.proc.out).find("shutting down lurvik-daemon"), std::string::npos);
    EXPECT_EQ(slurp(d.proc.err), "");

    // A second start reuses the token; SIGTERM stops in order too and removes daemon.json.
    ::chmod((data / "auth.token").c_str(), 0644);
    auto d2 = start_daemon(dir, data, {"--port", "0"});
    EXPECT_EQ(slurp(data / "auth.token"), token + "\n");
    EXPECT_EQ(mode_of(data / "auth.token"), 0600u);
    ::kill(d2.proc.pid, SIGTERM);
    EXPECT_EQ(testing::wait_exit(d2.proc.pid), 0);
    EXPECT_FALSE(std::filesystem::exists(data / "daemon.json"));
}

// Whoever reads daemon.json may signal the daemon at once: it must already stop in order
// then. The signal is sent as soon as the file is renamed into place, seen through inotify.
TEST(DaemonProcess, ASignalRightAfterItIsAnnouncedStillStopsInOrder) {
    testing::TempDir dir;
    auto data = dir / "data";
    std::filesystem::create_directories(data);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, data.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        auto proc =
            testing::spawn_process(testing::daemon_exe(), {"--port", "0", "--data-dir", data.string()}, dir.path());
        bool announced = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!announced && std::chrono::steady_clock::now() < deadline) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (ev->len > 0 && std::string_view(ev->name) == "daemon.json") announced = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        ::close(watch);
        ASSERT_TRUE(announced) << slurp(proc.err);
        ::kill(proc.pid, SIGTERM);
        EXPECT_EQ(testing::wait_exit(proc.pid), 0) << "ended by the signal itself";
        EXPECT_FALSE(std::filesystem::exists(data / "daemon.json"));
    }
}

// Started with a low soft limit on descriptors, the daemon raises it to the hard limit.
TEST(DaemonProcess, TakesTheWholeDescriptorLimit) {
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max <= 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    testing::TempDir dir;
    rlimit low = lim;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto d = start_daemon(dir, dir / "data", {"--port", "0"});
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::string limits = slurp(fmt::format("/proc/{}/limits", d.proc.pid));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(limits, m, std::regex("Max open files +([0-9]+|unlimited) +([0-9]+|unlimited)")))
        << limits;
    EXPECT_EQ(m[1].str(), m[2].str());
    ::kill(d.proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(d.proc.pid), 0);
}

TEST(DaemonProcess, ModeFromSettingsAndNoAuth) {
    testing::TempDir dir;
    auto data = dir / "data";
    std::filesystem::create_directories(data);
    testing::write_file(data / "host-settings.json", "{\n  \"network_mode\": \"tailscale\"\n}\n");
    auto d = start_daemon(dir, data, {"--port", "0", "--no-auth"});
    EXPECT_EQ(d.info["bind"], "0.0.0.0");
    EXPECT_EQ(d.info["network_mode"], "tailscale");
    EXPECT_FALSE(std::filesystem::exists(data / "auth.token"));
    auto r = testing::http_request(d.port(), boost::beast::http::verb::get, "/api/v1/mcp/status");
    EXPECT_NE(r.status, 401u);
    ::kill(d.proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(d.proc.pid), 0);
}

TEST(DaemonProcess, DebugLogNamesPathsButNeverTokensOrQueries) {
    testing::TempDir dir;
    auto data = dir / "data";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("LURVIK_LOG=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("LURVIK_LOG=debug");
    auto proc =
        testing::spawn_process(testing::daemon_exe(), {"--port", "0", "--data-dir", data.string()}, dir.path(), &env);
    ASSERT_TRUE(testing::wait_for([&] { return slurp(proc.out).find("listening") != std::string::npos; }));
    auto info = json::parse(slurp(data / "daemon.json"));
    auto token = slurp(data / "auth.token");
    token.pop_back();
    auto port = info["port"].get<std::uint16_t>();
    testing::http_request(port, boost::beast::http::verb::get, "/api/v1/mcp/status?token=" + token + "&q=secretquery");
    testing::http_request(port, boost::beast::http::verb::get, "/api/v1/mcp/status",
                          {{"Authorization", "Bearer " + token}});
    ::kill(proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(proc.pid), 0) << slurp(proc.err);
    auto log = slurp(proc.out);
    EXPECT_NE(log.find("GET /api/v1/mcp/status"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("secretquery"), std::string::npos);
}

TEST(DaemonProcess, StartUpFailuresEndWithOneErrorLine) {
    testing::TempDir dir;
    // Something already listens on the port.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto busy = std::to_string(taken.local_endpoint().port());
    auto bad_db = dir / "bad-db";
    std::filesystem::create_directories(bad_db / "state.db");
    struct Case {
        std::vector<std::string> args;
        std::string error_prefix;
    };
    std::vector<Case> cases{
        {{"--network-mode", " Bogus ", "--data-dir", (dir / "a").string()},
         "Error: invalid network mode 'bogus' (expected 'local', 'tailscale', or 'lan')\n"},
        {{"--port", busy, "--data-dir", (dir / "b").string()}, "Error: Address already in use (os error 98)\n"},
        {{"--port", "0", "--data-dir", bad_db.string()}, "Error: sqlite open failed: "},
        {{"--bind", "not-an-address", "--data-dir", (dir / "c").string()}, "Error: invalid socket address syntax\n"},
    };
    for (const auto& c : cases) {
        auto p = testing::spawn_process(testing::daemon_exe(), c.args, dir.path());
        EXPECT_EQ(testing::wait_exit(p.pid), 1) << c.error_prefix;
        auto err = slurp(p.err);
        EXPECT_EQ(err.substr(0, c.error_prefix.size()), c.error_prefix);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(bad_db / "daemon.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b" / "daemon.json"));
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = slurp(e.path());
    return out;
}

// The data folder is its serving daemon's. A second daemon started on it (on another port, so
// the port does not stop it) exits at once saying who holds it, and changes nothing: not the
// data folder, not a file a write record a crash left there names. What only reads the folder
// still works meanwhile; the owner's next start finishes a write whose file is as the crash left
// it, and sets aside the record of one written since.
TEST(DaemonProcess, ASecondDaemonOnAHeldDataFolderChangesNothingAndSaysWhy) {
    testing::TempDir dir;
    const auto data = dir / "data";
    const auto ws = dir / "ws";
    auto first = start_daemon(dir, data, {"--port", "0"});
    ASSERT_FALSE(first.info.is_discarded());

    // Writes of two hard-linked files killed part way, their records left in the data folder.
    const std::string one(6 << 20, 'o'), other(8 << 20, 'n');
    const auto records = data / fs_ops::kInPlaceWritesFolder;
    const auto records_left = [&] {
        std::size_t n = 0;
        if (std::filesystem::exists(records))
            for (const auto& e : std::filesystem::directory_iterator(records)) n += e.path().extension() == ".write";
        return n;
    };
    const auto crash = [&](const std::string& name) {
        const auto file = ws / name;
        const std::size_t before = records_left();
        // The kill may land once a write is whole, or before the next one began: then again.
        for (int attempt = 0;
             attempt < 5 && !(records_left() == before + 1 && testing::part_written(file, one.size(), other.size()));
             ++attempt) {
            testing::write_file(file, one);
            if (!std::filesystem::exists(ws / (name + ".link")))
                std::filesystem::create_hard_link(file, ws / (name + ".link"));
            const auto killed = testing::kill_writer(
                [&](std::uint64_t n) {
                    return fs_ops::write_file(ws, {name, n % 2 ? one : other, std::nullopt, true},
                                              fs_ops::InPlaceWrites(records))
                        .has_value();
                },
                [&] { return testing::part_written(file, one.size(), other.size()); });
            if (!killed.empty()) return killed;
        }
        return records_left() == before + 1 && testing::part_written(file, one.size(), other.size())
                   ? std::string()
                   : "no record of a write killed part way";
    };
    ASSERT_EQ(crash("f.txt"), "");
    ASSERT_EQ(crash("h.txt"), "");
    const auto data_before = files_below(data);
    const std::string left = slurp(ws / "f.txt");

    auto second =
        testing::spawn_process(testing::daemon_exe(), {"--port", "0", "--data-dir", data.string()}, dir.path());
    const int status = testing::wait_exit(second.pid);
    if (status == -1) {
        ::kill(second.pid, SIGKILL);
        testing::wait_exit(second.pid);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(slurp(second.err), fmt::format("Error: another lurvik-daemon (pid {}) uses the data folder {}; stop it, "
                                             "or give this one another folder with --data-dir\n",
                                             first.proc.pid, data.string()));
    EXPECT_TRUE(files_below(data) == data_before) << "the data folder changed";
    EXPECT_TRUE(slurp(ws / "f.txt") == left) << "the file the record names changed";

    // Reading the folder is still anyone's.
    auto pairing = testing::spawn_process(
        testing::daemon_exe(), {"--pairing-info", "--port", std::to_string(first.port()), "--data-dir", data.string()},
        dir.path());
    EXPECT_EQ(testing::wait_exit(pairing.pid), 0) << slurp(pairing.err);
    EXPECT_NE(slurp(pairing.out).find("Daemon:       running\n"), std::string::npos) << slurp(pairing.out);
    EXPECT_NE(slurp(pairing.out).find(fmt::format("Pairing URL:  http://127.0.0.1:{}/#token=", first.port())),
              std::string::npos)
        << slurp(pairing.out);
    EXPECT_EQ(testing::http_request(first.port(), boost::beast::http::verb::get, "/api/v1/health").status, 200u);

    // Its owner, started again, finishes the write of the file left as the crash left it, and
    // leaves the one written since alone, saying where that write's text is kept.
    ::kill(first.proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(first.proc.pid), 0);
    testing::write_file(ws / "h.txt", "mine\n");
    auto again = start_daemon(dir, data, {"--port", "0"});
    EXPECT_TRUE(slurp(ws / "f.txt.link") == (left[0] == other[0] ? other : one));
    EXPECT_EQ(slurp(ws / "h.txt.link"), "mine\n");
    const auto kept = files_below(records);
    ASSERT_EQ(kept.size(), 1u);
    const auto kept_as = records / kept.begin()->first;
    EXPECT_EQ(kept_as.extension(), ".kept");
    const std::string said = fmt::format(
        "left {} as it is (the file was changed since); the text of the write that "
        "was cut short is kept in {}",
        (ws / "h.txt").string(), kept_as.string());
    EXPECT_TRUE(testing::wait_for([&] { return slurp(again.proc.out).find(said) != std::string::npos; }))
        << slurp(again.proc.out);
    ::kill(again.proc.pid, SIGINT);
    EXPECT_EQ(testing::wait_exit(again.proc.pid), 0);
}

TEST(DaemonProcess, PairingInfoWithoutHomeUsesTheWorkingDirectory) {
    testing::TempDir dir;
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    auto port = testing::free_port();
    auto p = testing::spawn_process(testing::daemon_exe(), {"--pairing-info", "--port", std::to_string(port)},
                                    dir.path(), &env, dir.path());
    EXPECT_EQ(testing::wait_exit(p.pid), 0) << slurp(p.err);
    auto token = slurp(dir / ".lurvik-v2" / "auth.token");
    ASSERT_EQ(token.size(), 65u);
    token.pop_back();
    auto out = slurp(p.out);
    std::regex expected(
        "Host:         [^\\n]+\\n"
        "Daemon:       stopped\\n"
        "Network mode: local\\n"
        "Port:         " +
        std::to_string(port) +
        "\\n"
        "Token:        " +
        token +
        "\\n"
        "Tailscale IP: [^\\n]+\\n"
        "(Pairing URL:  http://[^\\n]+\\n)?"
        "(MagicDNS URL: http://[^\\n]+\\n)?"
        "(LAN IP:       [^\\n]+\\n)?");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

}  // namespace
}  // namespace lurvik

namespace lurvik {
namespace {

// Makes the loose object `hash` of a repository a named pipe, whose path it gives (empty when it
// could not): git's open of it never returns until the test releases it.
std::filesystem::path make_loose_object_a_pipe(const std::filesystem::path& git_dir, const std::string& hash) {
    if (hash.size() != 40) return {};
    auto object = git_dir / "objects" / hash.substr(0, 2) / hash.substr(2);
    std::filesystem::remove(object);
    if (::mkfifo(object.c_str(), 0600) != 0) return {};
    return object;
}

// The headers of a JSON request to the daemon serving from `data`.
testing::HeaderList authorized_json(const std::filesystem::path& data) {
    std::string token = slurp(data / "auth.token");
    while (!token.empty() && token.back() == '\n') token.pop_back();
    return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
}

// A request stuck in a system call: git opening a named pipe where it reads an object by its
// hash (the daemon looks at loose objects only through git). The stop abandons it, closes the
// review store and ends the process within the 5 s a system gives a service.
TEST(DaemonProcess, TerminationEndsItWhileARequestIsStuckInASystemCall) {
    testing::TempDir dir;
    const auto data = dir / "data";
    const auto home = dir / "home";
    const auto repo = dir / "repo";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(repo);
    testing::sh(repo,
                "git init -q -b main . && echo one > a.txt && git add a.txt && "
                "git -c user.name=T -c user.email=t@example.org commit -qm one && echo two >> a.txt");
    const auto object =
        make_loose_object_a_pipe(repo / ".git", testing::sh(repo, "git rev-parse HEAD:a.txt | tr -d '\\n'"));
    ASSERT_FALSE(object.empty());

    std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    auto d = start_daemon(dir, data, {"--port", "0"}, &env);
    ASSERT_FALSE(d.info.is_discarded());
    const testing::HeaderList auth = authorized_json(data);

    // Registering reads the changed file's old content on a thread of its own, whose open never
    // returns: the registration answers without counts. The file's diff then never answers.
    const auto registered =
        testing::http_request(d.port(), boost::beast::http::verb::post, "/api/v1/workspaces", auth,
                              nlohmann::json{{"root_path", repo.string()}}.dump(), std::chrono::seconds(15));
    ASSERT_EQ(registered.status, 200u) << registered.body;
    const std::string id = nlohmann::json::parse(registered.body)["id"].get<std::string>();
    std::thread stuck([&] {
        try {
            testing::http_request(d.port(), boost::beast::http::verb::get,
                                  "/api/v1/workspaces/" + id + "/git/diff?path=a.txt", auth, {},
                                  std::chrono::seconds(60));
        } catch (const std::exception&) {
            // The daemon went away under it.
        }
    });
    const bool blocked = testing::wait_for([&] { return testing::waits_on_a_fifo(d.proc.pid); });
    EXPECT_TRUE(blocked) << "the request never reached the named pipe";

    // The list still answers: it does not wait long for a repository another request holds.
    try {
        const auto listed = testing::http_request(d.port(), boost::beast::http::verb::get, "/api/v1/workspaces", auth,
                                                  {}, std::chrono::seconds(15));
        EXPECT_EQ(listed.status, 200u) << listed.body;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the workspace list did not answer: " << e.what();
    }

    const auto asked = std::chrono::steady_clock::now();
    ::kill(d.proc.pid, SIGTERM);
    const int status = testing::wait_exit(d.proc.pid, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - asked;
    if (status == -1) {
        ::kill(d.proc.pid, SIGKILL);
        testing::wait_exit(d.proc.pid);
    }
    testing::release_fifo(object);
    stuck.join();
    EXPECT_EQ(status, 0) << "still running 5 s after SIGTERM";
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(data / "daemon.json"));
    // Closed, not dropped: the last connection's close folds the write-ahead log into the database.
    EXPECT_FALSE(std::filesystem::exists(data / "state.db-wal"));
    EXPECT_NE(slurp(d.proc.out).find("abandoned"), std::string::npos) << slurp(d.proc.out);
}

// An ignore line of 12,000 "**/" makes git's matcher recurse once per repetition, in libgit2
// as in the daemon's own walks. Registering, listing, the status and the tree all match it, on
// work threads of every kind; each answers and the daemon lives on.
TEST(DaemonProcess, AnIgnoreLineOfThousandsOfFolderWildcardsEndsNothing) {
    testing::TempDir dir;
    const auto data = dir / "data";
    const auto home = dir / "home";
    const auto repo = dir / "repo";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(repo);
    std::string line;
    for (int i = 0; i < 12000; ++i) line += "**/";
    testing::write_file(repo / ".gitignore", line + "zz\n");
    testing::sh(repo,
                "git init -q -b main . && echo one > a.txt && git add a.txt && "
                "git -c user.name=T -c user.email=t@example.org commit -qm one && echo two >> a.txt && "
                "echo new > b.txt && echo gone > zz");
    std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    auto d = start_daemon(dir, data, {"--port", "0"}, &env);
    ASSERT_FALSE(d.info.is_discarded());
    const testing::HeaderList auth = authorized_json(data);
    auto ask = [&](boost::beast::http::verb verb, const std::string& target, const std::string& body = {}) {
        try {
            return testing::http_request(d.port(), verb, "/api/v1" + target, auth, body, std::chrono::seconds(60));
        } catch (const std::exception& e) {
            ADD_FAILURE() << target << ": " << e.what() << "\n" << slurp(d.proc.err);
            return testing::HttpReply{};
        }
    };
    const auto registered =
        ask(boost::beast::http::verb::post, "/workspaces", nlohmann::json{{"root_path", repo.string()}}.dump());
    ASSERT_EQ(registered.status, 200u) << registered.body;
    const std::string id = nlohmann::json::parse(registered.body)["id"].get<std::string>();
    EXPECT_EQ(ask(boost::beast::http::verb::get, "/workspaces").status, 200u);
    const auto status = ask(boost::beast::http::verb::get, "/workspaces/" + id + "/git/status");
    ASSERT_EQ(status.status, 200u) << status.body;
    // As git lists them: the edit and the new file, not the ignored one.
    EXPECT_NE(status.body.find("\"a.txt\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"b.txt\""), std::string::npos) << status.body;
    EXPECT_EQ(status.body.find("\"zz\""), std::string::npos) << status.body;
    const auto tree = ask(boost::beast::http::verb::get, "/workspaces/" + id + "/tree");
    ASSERT_EQ(tree.status, 200u) << tree.body;
    EXPECT_EQ(tree.body.find("\"zz\""), std::string::npos) << tree.body;
    EXPECT_EQ(ask(boost::beast::http::verb::get, "/workspaces/" + id + "/files").status, 200u);
    EXPECT_EQ(ask(boost::beast::http::verb::get, "/workspaces/" + id + "/review/overview").status, 200u);
    EXPECT_EQ(ask(boost::beast::http::verb::get, "/health").status, 200u);
    EXPECT_EQ(::kill(d.proc.pid, 0), 0) << "the daemon ended: " << slurp(d.proc.err);
    ::kill(d.proc.pid, SIGTERM);
    EXPECT_EQ(testing::wait_exit(d.proc.pid), 0) << slurp(d.proc.err);
}

}  // namespace
}  // namespace lurvik

namespace lurvik {
namespace {

// The lock and temporary files in a repository's git folder, relative to it.
std::vector<std::string> lock_files_in(const std::filesystem::path& git_dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(git_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".lock") || name.starts_with("index.lurvik.tmp") || name.starts_with("tmp_object_git2_"))
            out.push_back(entry.path().lexically_relative(git_dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A commit stuck in a system call (git opening a named pipe where the new tree's object lies)
// holds the index's lock. Whether the daemon is stopped and abandons it, or killed and started
// again, the lock and the private index go and git commits again; another program's lock stays.
TEST(DaemonProcess, LocksOfAbandonedWorkAreRemovedByTheStopOrTheNextStartButNotAnotherPrograms) {
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"stopped", SIGTERM}, {"killed, then started again", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto data = dir / "data";
        const auto home = dir / "home";
        const auto repo = dir / "repo";
        const auto git = repo / ".git";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(repo);
        testing::sh(repo,
                    "git init -q -b main . && git config user.name T && git config user.email t@example.org && "
                    "echo one > a.txt && git add a.txt && git commit -qm one && echo two >> a.txt && git add a.txt");
        // Another program's lock: of a branch it is updating.
        testing::write_file(git / "refs" / "heads" / "other.lock", "0123\n");
        const auto object = make_loose_object_a_pipe(git, testing::sh(repo, "git write-tree | tr -d '\\n'"));
        ASSERT_FALSE(object.empty());

        std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        auto d = start_daemon(dir, data, {"--port", "0"}, &env);
        ASSERT_FALSE(d.info.is_discarded());
        const testing::HeaderList auth = authorized_json(data);
        const auto registered =
            testing::http_request(d.port(), boost::beast::http::verb::post, "/api/v1/workspaces", auth,
                                  nlohmann::json{{"root_path", repo.string()}}.dump(), std::chrono::seconds(30));
        ASSERT_EQ(registered.status, 200u) << registered.body;
        const std::string id = json::parse(registered.body)["id"];

        std::thread commit([&] {
            try {
                testing::http_request(d.port(), boost::beast::http::verb::post,
                                      "/api/v1/workspaces/" + id + "/git/commit", auth,
                                      nlohmann::json{{"message", "two"}}.dump(), std::chrono::seconds(60));
            } catch (const std::exception&) {
                // The daemon went away under it.
            }
        });
        EXPECT_TRUE(testing::wait_for([&] { return testing::waits_on_a_fifo(d.proc.pid); }))
            << "the commit never reached the named pipe";
        EXPECT_EQ(lock_files_in(git),
                  (std::vector<std::string>{"index.lock", "index.lurvik.tmp", "refs/heads/other.lock"}))
            << "the stuck commit holds the index";

        ::kill(d.proc.pid, c.signal);
        const int status = testing::wait_exit(d.proc.pid, std::chrono::seconds(5));
        if (status == -1) {
            ::kill(d.proc.pid, SIGKILL);
            testing::wait_exit(d.proc.pid);
        }
        testing::release_fifo(object);
        commit.join();
        if (c.signal == SIGTERM) {
            EXPECT_EQ(status, 0) << "still running 5 s after SIGTERM";
        } else {
            EXPECT_TRUE(std::filesystem::exists(git / "index.lock")) << "the crash left the lock";
            auto again = start_daemon(dir, data, {"--port", "0"}, &env);
            ::kill(again.proc.pid, SIGTERM);
            EXPECT_EQ(testing::wait_exit(again.proc.pid), 0);
        }
        EXPECT_EQ(lock_files_in(git), std::vector<std::string>{"refs/heads/other.lock"});
        EXPECT_EQ(slurp(git / "refs" / "heads" / "other.lock"), "0123\n");

        // With the object whole again, git commits.
        std::filesystem::remove(object);
        testing::sh(repo, "git write-tree >/dev/null && git commit -qm two");
        EXPECT_EQ(testing::sh(repo, "git log --format=%s"), "two\none\n");
    }
}

}  // namespace
}  // namespace lurvik
