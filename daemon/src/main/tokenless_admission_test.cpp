// The real daemon served to a tailnet, seen from the tailnet's other devices: a private
// network namespace whose loopback carries stand-in Tailscale addresses (this machine
// 100.70.1.2, a device of the same user 100.101.102.103, another user's 100.101.102.104),
// and a stand-in `tailscale` program that tells them apart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "testing/process_test_support.h"

namespace lurvik {
namespace {

using nlohmann::json;

constexpr const char* kStatus =
    R"({"BackendState":"Running",)"
    R"("Self":{"TailscaleIPs":["100.70.1.2"],"DNSName":"devbox.tail1234.ts.net.","UserID":7},)"
    R"("Peer":{"nodekey:a":{"UserID":7,"TailscaleIPs":["100.101.102.103"]},)"
    R"("nodekey:b":{"UserID":8,"TailscaleIPs":["100.101.102.104"]}}})";

// The status code of one request sent from `from` to `to`:`port`, or 0 when none came.
int status_of(const char* from, const char* to, std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::inet_pton(AF_INET, to, &remote.sin_addr);
    remote.sin_port = htons(port);
    std::string answer;
    // Binding before connecting fixes the source address, which is what the daemon sees as the
    // peer; without it the kernel would choose one and the cases could not differ by device. A
    // failed step or a short send leaves the answer empty, so the result is 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        // Reads only until the first line is complete, since the status is all that is needed. The
        // 20 seconds apply to each wait, not to the whole answer.
        while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 20000) > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // "HTTP/1.1 200" is 12 characters long and its code starts at offset 9, where atoi reads 200
    // and stops at the following space.
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(answer.c_str() + 9);
}

// This thread's network namespace, for the test's span: a fresh one, restored at the end.
class PrivateNetwork {
public:
    // A network namespace belongs to a thread, so the handle is taken from thread-self; /proc/self
    // would name the main thread's. It must be opened before unshare, or there would be no way
    // back.
    PrivateNetwork() : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~PrivateNetwork() {
        // Goes back only if the thread really left; later tests on this thread would otherwise run
        // without the machine's network.
        if (entered_) ::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
    }
    bool entered() const { return entered_; }

private:
    int original_;
    bool entered_ = false;
};

TEST(TokenlessAdmission, TailnetDevicesNeedTheDaemonsNameAndPage) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip (iproute2) is not installed";
    testing::TempDir dir;
    // Must come before the ip commands, the daemon and the test's own sockets: each of them lands
    // in the namespace this thread has when it is created.
    PrivateNetwork network;
    if (!network.entered()) GTEST_SKIP() << "no private network namespace here";
    // Programs started from this thread share its namespace.
    ASSERT_EQ(std::system("ip link set lo up && ip addr add 100.70.1.2/32 dev lo && "
                          "ip addr add 100.101.102.103/32 dev lo && ip addr add 100.101.102.104/32 dev lo"),
              0);
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    // Answers only when the first argument is status and fails with 1 otherwise. The quoted EOF
    // keeps the shell from expanding anything in the JSON.
    testing::write_file(bin / "tailscale",
                        std::string("#!/bin/sh\n[ \"$1\" = status ] || exit 1\ncat <<'EOF'\n") + kStatus + "\nEOF\n");
    std::filesystem::permissions(bin / "tailscale", std::filesystem::perms::owner_all);
    std::vector<std::string> env;
    // PATH is left out of the copy because a changed one is added below, and two entries would
    // leave it open which one counts.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    const auto data = dir / "data";
    // Port 0 lets the system pick a free port; the test learns the number from daemon.json.
    auto proc = testing::spawn_process(testing::daemon_exe(),
                                       {"--network-mode", "tailscale", "--port", "0", "--data-dir", data.string()},
                                       dir.path(), &env);
    json info;
    // The file may be missing or half written while the daemon starts. Parsing without exceptions
    // gives a discarded value then, and the wait goes on until a port is there.
    ASSERT_TRUE(testing::wait_for([&] {
        auto text = testing::slurp(data / "daemon.json");
        info = json::parse(text, nullptr, false);
        return !info.is_discarded() && info.contains("port");
    })) << testing::slurp(proc.err);
    const auto port = info["port"].get<std::uint16_t>();
    // Just the first 64 characters are kept, so a trailing line end could not break the
    // Authorization header.
    const std::string token(testing::slurp(data / "auth.token").substr(0, 64));
    const std::string own = "100.70.1.2:" + std::to_string(port);

    const std::string p = std::to_string(port);
    struct Case {
        const char* what;
        const char* peer;
        std::string host;
        std::string origin;  // empty: none
        bool token;
        int status;
    };
    const Case cases[] = {
        {"the user's other device, by address", "100.101.102.103", own, "", false, 200},
        {"the daemon's own page, by tailnet name", "100.101.102.103", "devbox.tail1234.ts.net:" + p,
         "http://devbox.tail1234.ts.net:" + p, false, 200},
        {"the desktop through its tunnel", "100.101.102.103", "127.0.0.1:41234", "lurvik://localhost", false, 200},
        {"a rebound name", "100.101.102.103", "attacker.example:" + p, "", false, 401},
        {"another local page through the tunnel", "100.101.102.103", "127.0.0.1:41234", "http://127.0.0.1:5555", false,
         401},
        {"a page served through the tunnel", "100.101.102.103", "127.0.0.1:41234", "http://127.0.0.1:41234", false,
         401},
        {"another user's device", "100.101.102.104", own, "", false, 401},
        {"another user's device with the token", "100.101.102.104", "attacker.example", "https://evil.example", true,
         200},
    };
    for (const auto& c : cases) {
        // The headers stay open here so that Origin and Authorization can be added; the blank line
        // that ends them is appended at the call.
        std::string request = "GET /api/v1/workspaces HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        if (c.token) request += "Authorization: Bearer " + token + "\r\n";
        EXPECT_EQ(status_of(c.peer, "100.70.1.2", port, request + "\r\n"), c.status) << c.what;
    }
    // A terminal that would run a command is refused before any workspace is looked up.
    const std::string body = R"({"initial_command":"touch /tmp/never"})";
    // Same Host and Origin as a refused row of the table, now with a POST that carries a body.
    EXPECT_EQ(status_of("100.101.102.103", "100.70.1.2", port,
                        "POST /api/v1/workspaces/x/terminals HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n"
                        "Origin: http://127.0.0.1:5555\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body),
              401);
    ::kill(proc.pid, SIGINT);
    // SIGINT must lead to an orderly exit with status 0. The wait also ends the daemon's use of
    // the data directory before that is removed.
    EXPECT_EQ(testing::wait_exit(proc.pid), 0);
}

}  // namespace
}  // namespace lurvik
