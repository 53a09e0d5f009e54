// Proving a connection's server: only the daemon daemon.json names, holding the connection's
// other end, may be sent anything on it; a connection nobody accepts is refused once the wait
// for it is over.
#include "client/daemon_proof.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 7420;
constexpr std::uint16_t kClientPort = 50000;

std::array<std::uint8_t, 16> loopback() {
    std::array<std::uint8_t, 16> a{};
    a[10] = a[11] = 0xff;
    a[12] = 127;
    a[15] = 1;
    return a;
}

// The server's end of the one connection from 127.0.0.1:kClientPort, with the inode given, and
// the sockets each process holds.
class OneConnection final : public SocketTable {
public:
    std::optional<std::uint64_t> served_by;  // none: the kernel lists no such connection
    int queued_looks = 0;                    // looks that find it not yet accepted first
    std::map<std::int64_t, std::vector<std::uint64_t>> held;
    std::vector<ListeningSocket> listening_tcp_sockets() const override { return {}; }
    std::vector<ConnectedSocket> connected_tcp_sockets() const override {
        if (!served_by) return {};
        const std::uint64_t inode = looks_++ < queued_looks ? 0 : *served_by;
        return {ConnectedSocket{loopback(), kPort, loopback(), kClientPort, inode}};
    }
    std::vector<std::uint64_t> socket_inodes_of(std::int64_t pid) const override {
        auto it = held.find(pid);
        return it == held.end() ? std::vector<std::uint64_t>{} : it->second;
    }

private:
    mutable int looks_ = 0;
};

TEST(ConnectionProof, OnlyTheRecordedDaemonHoldingTheConnectionPasses) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> recorded_pid;  // none: no daemon.json
        std::uint16_t recorded_port = kPort;
        std::optional<std::uint64_t> served_by = 77;
        std::int64_t holder = 4242;
        const char* refusal;  // empty: proven
        int queued_looks = 0;
    };
    const Case cases[] = {
        {"the daemon holds it", 4242, kPort, 77, 4242, ""},
        {"no daemon.json", std::nullopt, kPort, 77, 4242, "no daemon.json names a daemon"},
        {"daemon.json names another port", 4242, 7421, 77, 4242, "daemon.json names port 7421"},
        {"the recorded pid is no daemon of ours", 999, kPort, 77, 999, "pid 999 of daemon.json is no lurvik-daemon"},
        {"another process holds it", 4242, kPort, 77, 555, "pid 4242 of daemon.json does not hold the connection"},
        {"the kernel lists no such connection", 4242, kPort, std::nullopt, 4242, "no end serving the connection"},
        {"nobody accepted it", 4242, kPort, 0, 4242, "no process accepted the connection within 30 ms"},
        {"the daemon accepts it while the proof waits", 4242, kPort, 77, 4242, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir data;
        if (c.recorded_pid) {
            ASSERT_TRUE(
                write_daemon_info(data.path(), {*c.recorded_pid, "127.0.0.1", c.recorded_port, "0.5.1", "local", 0}));
        }
        OneConnection table;
        table.served_by = c.served_by;
        table.queued_looks = c.queued_looks;
        table.held[c.holder] = {11, 77};
        const ConnectionEnds ends{"127.0.0.1", kClientPort, "127.0.0.1", kPort};
        auto proven = prove_connection_peer(
            data.path(), ends, [](std::int64_t pid) { return pid == 4242 || pid == 555; }, table, 30ms);
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(proven) << proven.error().message();
            continue;
        }
        ASSERT_FALSE(proven);
        EXPECT_NE(proven.error().message().find(c.refusal), std::string::npos) << proven.error().message();
        EXPECT_NE(proven.error().message().find("127.0.0.1:7420"), std::string::npos) << proven.error().message();
    }
}

}  // namespace
}  // namespace lurvik
