/*
 * Checks peer discovery from the status document to the finished list. A shell script plays the
 * Tailscale program, the real client runs it and parses what it prints, and a table of daemons
 * answers the probes in place of the network. Tests of the selection alone hand a JSON document
 * straight to select_peer_candidates. The last test uses the real health probe against a small
 * local server, since the other tests replace that step.
 */
#include "remote/peer_discovery.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "client/daemon_client.h"
#include "host/tailscale.h"
#include "os/process_runner.h"
#include "protocol/json_record.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {
namespace {

// Real programs, for the tests of this file.
SystemProcessRunner processes;

namespace fs = std::filesystem;
using lurvik::testing::FakeHealthServer;
using lurvik::testing::write_file;
using lurvik::testing::TempDir;
using nlohmann::json;
using namespace std::chrono_literals;

// A stand-in Tailscale client: a script that prints the document kept beside it.
class FakeTailscale {
public:
    // The script exits with 2 unless its first two arguments are "status --json", so a client that
    // asked for anything else would get no document. It finds the document through its own path,
    // not the working directory.
    explicit FakeTailscale(const json& status) {
        write_file(dir_ / "status.json", status.dump());
        write_file(
            script(),
            "#!/bin/sh\n[ \"$1 $2\" = \"status --json\" ] || exit 2\nexec cat \"$(dirname \"$0\")/status.json\"\n");
        fs::permissions(script(), fs::perms::owner_all);
    }
    fs::path script() const { return dir_ / "tailscale"; }
    std::optional<json> status_json() const { return TailscaleClient(processes, {script().string()}).status_json(); }

private:
    // Holds both the script and its document, so the object must live until the client has run.
    TempDir dir_;
};

// Answers from a table by address and records every probe.
struct FakeProber {
    std::map<std::string, proto::HealthResp> daemons;
    // Probes run on several threads at once; the lock guards both records below.
    std::mutex mutex;
    std::vector<std::string> probed;
    // A set, so one entry after many probes proves that they all used the same port and limit.
    std::set<std::pair<std::uint16_t, long>> ports_and_limits;

    // The returned function points back at this object, which must outlive every probe made with
    // it.
    PeerProber prober() {
        return [this](const std::string& ip, std::uint16_t port, std::chrono::milliseconds limit) {
            std::lock_guard lock(mutex);
            probed.push_back(ip);
            ports_and_limits.insert({port, static_cast<long>(limit.count())});
            auto it = daemons.find(ip);
            return it == daemons.end() ? std::nullopt : std::optional<proto::HealthResp>(it->second);
        };
    }
};

// An online peer on macOS unless told otherwise. A null `online` leaves the member out altogether,
// which differs from sending false.
json peer(const std::string& host, const json& ips, std::uint64_t user, json online = true) {
    json p = {{"HostName", host}, {"TailscaleIPs", ips}, {"UserID", user}, {"OS", "macOS"}};
    if (!online.is_null()) p["Online"] = online;
    return p;
}

// The default self is user 7 without tags, so peers made with user 7 count as the same user's.
json running(json peers, json self = {{"UserID", 7}, {"Tags", nullptr}}) {
    return {{"BackendState", "Running"}, {"Self", self}, {"Peer", peers}};
}

proto::HealthResp daemon(std::string version, std::string hostname, std::string mode) {
    return {"ok", std::move(version), 42, std::move(hostname), std::move(mode)};
}

// One peer for each reason to be kept, renamed or dropped. The offline peer and the one without an
// online state have daemons that would answer, so probing them by mistake would show in the
// result.
TEST(PeerDiscovery, ListsAnsweringDaemonsSameUserFirstThroughTheTailscaleClient) {
    json peers;
    peers["k1"] = peer("beta", {"100.64.0.2"}, 7);
    peers["k1"]["DNSName"] = "beta.tail.ts.net..";
    peers["k2"] = peer("Alpha", {"fd7a:115c:a1e0::3", "100.64.0.3"}, 7);
    peers["k2"]["OS"] = "linux";
    // Only dots, so the expected DNS name is absent rather than empty.
    peers["k2"]["DNSName"] = "...";
    peers["k3"] = peer("carol", {"100.64.0.4"}, 9);          // another user, an older daemon
    peers["k4"] = peer("dave", {"100.64.0.5"}, 7, false);    // offline
    peers["k5"] = peer("erin", {"100.64.0.6"}, 7, nullptr);  // no Online member
    peers["k6"] = peer("Frank", {"100.64.0.7"}, 7);          // the user's, but tagged
    peers["k6"]["Tags"] = {"tag:server"};
    peers["k7"] = peer("gus", {"fd7a:115c:a1e0::8"}, 7);  // no Tailscale IPv4 address
    peers["k8"] = peer("hal", {"100.64.0.9"}, 7);         // no daemon answers
    peers["k9"] = json{{"TailscaleIPs", {"100.64.0.10"}}, {"Online", true}, {"UserID", 9}};  // no HostName
    FakeTailscale tailscale(running(peers));

    FakeProber probes;
    probes.daemons = {
        {"100.64.0.2", daemon("0.5.1", "beta-mac", "tailscale")},
        {"100.64.0.3", daemon("0.5.1", "  \t", "")},
        {"100.64.0.4", daemon("0.4.0", "carol.local", "lan")},
        {"100.64.0.5", daemon("0.5.1", "dave", "tailscale")},
        {"100.64.0.6", daemon("0.5.1", "erin", "tailscale")},
        {"100.64.0.7", daemon("0.5.1", "frank", "tailscale")},
        {"100.64.0.10", daemon("0.5.1", "", "local")},
    };
    auto found = discover_tailscale_daemons(tailscale.status_json(), probes.prober());

    // Alpha keeps its peer name because its daemon sent only white space, and its empty mode
    // becomes "tailscale". The peer without a HostName falls back to its address, which sorts
    // before "carol.local". Frank's tag puts him among the other users' machines although his user
    // is 7.
    std::vector<TailscalePeerPayload> expected = {
        {"Alpha", std::nullopt, "100.64.0.3", "linux", "0.5.1", "tailscale", 7420, true},
        {"beta-mac", "beta.tail.ts.net", "100.64.0.2", "macOS", "0.5.1", "tailscale", 7420, true},
        {"100.64.0.10", std::nullopt, "100.64.0.10", std::nullopt, "0.5.1", "local", 7420, false},
        {"carol.local", std::nullopt, "100.64.0.4", "macOS", "0.4.0", "lan", 7420, false},
        {"frank", std::nullopt, "100.64.0.7", "macOS", "0.5.1", "tailscale", 7420, false},
    };
    EXPECT_EQ(found, expected);
    std::set<std::string> probed(probes.probed.begin(), probes.probed.end());
    EXPECT_EQ(probed, (std::set<std::string>{"100.64.0.2", "100.64.0.3", "100.64.0.4", "100.64.0.7", "100.64.0.9",
                                             "100.64.0.10"}));
    EXPECT_EQ(probes.ports_and_limits, (std::set<std::pair<std::uint16_t, long>>{{7420, 1200}}));

    // Fixes the member names and their order in the JSON form.
    EXPECT_EQ(proto::to_json(expected[1]),
              R"({"hostname":"beta-mac","dnsName":"beta.tail.ts.net","tailscaleIp":"100.64.0.2","os":"macOS",)"
              R"("daemonVersion":"0.5.1","networkMode":"tailscale","port":7420,"sameUser":true})");
}

// The daemon table would answer for the peer, so an empty list can come only from not probing,
// which the record of probes confirms as well.
TEST(PeerDiscovery, NothingToProbeWithoutARunningBackend) {
    json peers = {{"k1", peer("beta", {"100.64.0.2"}, 7)}};
    FakeProber probes;
    probes.daemons = {{"100.64.0.2", daemon("0.5.1", "beta", "tailscale")}};
    // In turn: no document, a stopped backend, no peer member, and a peer member of the wrong
    // type.
    std::optional<json> documents[] = {
        std::nullopt,
        json{{"BackendState", "Stopped"}, {"Peer", peers}},
        json{{"BackendState", "Running"}},
        json{{"BackendState", "Running"}, {"Peer", json::array()}},
    };
    for (const auto& doc : documents) EXPECT_TRUE(discover_tailscale_daemons(doc, probes.prober()).empty());
    EXPECT_TRUE(probes.probed.empty());

    // A client that fails, or prints no JSON, gives no document at all.
    TempDir dir;
    write_file(dir / "tailscale", "#!/bin/sh\necho not json\n");
    fs::permissions(dir / "tailscale", fs::perms::owner_all);
    // The first program runs but prints no JSON; the second does not exist. Both end as an absent
    // document, not an exception.
    EXPECT_FALSE(TailscaleClient(processes, {(dir / "tailscale").string()}).status_json());
    EXPECT_FALSE(TailscaleClient(processes, {(dir / "missing").string()}).status_json());
}

// The peer always belongs to user 7 and only self varies. An empty tag list equals none, while a
// tag, a zero or negative id, an id given as text, or another user's id each make the peer
// foreign.
TEST(PeerDiscovery, SameUserNeedsAnUntaggedSelfWithARealUser) {
    json peers = {{"k1", peer("beta", {"100.64.0.2"}, 7)}};
    struct Case {
        json self;
        bool same_user;
    } cases[] = {
        {{{"UserID", 7}}, true},
        {{{"UserID", 7}, {"Tags", json::array()}}, true},
        {{{"UserID", 7}, {"Tags", {"tag:ci"}}}, false},
        {{{"UserID", 0}}, false},
        {{{"UserID", -7}}, false},
        {{{"UserID", "7"}}, false},
        {{{"UserID", 8}}, false},
    };
    for (const auto& c : cases) {
        auto candidates = select_peer_candidates(running(peers, c.self));
        // The peer must remain a candidate in every case: only the flag depends on self.
        ASSERT_EQ(candidates.size(), 1u) << c.self;
        EXPECT_EQ(candidates[0].same_user, c.same_user) << c.self;
    }
    // With no self at all the peer is still listed, as another user's.
    json no_self = {{"BackendState", "Running"}, {"Peer", peers}};
    EXPECT_FALSE(select_peer_candidates(no_self).at(0).same_user);
}

TEST(PeerDiscovery, ProbesAtMost48SameUserAndMacosFirst) {
    json peers = json::object();
    // 60 online peers: 6 of this user (3 on macOS), 54 of another user (27 on macOS).
    for (int i = 0; i < 60; ++i) {
        bool mine = i % 10 == 0;
        // Names count down while keys count up (key-00 is host-59), so a list left in key order
        // would fail the name checks below.
        json p = peer(fmt::format("host-{:02}", 59 - i), {fmt::format("100.64.1.{}", i)}, mine ? 7 : 9);
        // Systems alternate in pairs: 0 and 1 are macOS, 2 and 3 windows, and so on. Of this
        // user's 0, 10, 20, 30, 40 and 50, the macOS ones are 0, 20 and 40.
        p["OS"] = (i / 2) % 2 == 0 ? "macOS" : "windows";
        peers[fmt::format("key-{:02}", i)] = p;
    }
    auto candidates = select_peer_candidates(running(peers));
    ASSERT_EQ(candidates.size(), 48u);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        EXPECT_EQ(c.same_user, i < 6) << i;
        // Neighbours are compared only within one user group, as the order of system and name
        // starts afresh in the second.
        if (i + 1 < candidates.size() && c.same_user == candidates[i + 1].same_user) {
            const auto& next = candidates[i + 1];
            bool mac = c.os == "macOS", next_mac = next.os == "macOS";
            // Either the step goes from macOS to another system, or the system stays the same and
            // the name rises.
            EXPECT_TRUE(mac > next_mac || (mac == next_mac && c.hostname < next.hostname)) << i;
        }
    }
    // After the 6 of this user and the other user's 27 macOS peers, the first 15 of the
    // other user's remaining peers by name; the 12 with the last names are left out.
    for (std::size_t i = 33; i < 48; ++i) EXPECT_EQ(candidates[i].os, "windows") << i;
    EXPECT_EQ(candidates[33].hostname, "host-00");
    // The 15th remaining name is host-32 rather than host-29, because host-09 and host-29 belong
    // to this user and were listed earlier.
    EXPECT_EQ(candidates[47].hostname, "host-32");

    FakeProber probes;
    discover_tailscale_daemons(running(peers), probes.prober());
    // The cut holds for the probes themselves, not just for the list of candidates.
    EXPECT_EQ(probes.probed.size(), 48u);
}

// Bare line feeds and white space around the body are accepted. A record without its pid, a status
// other than 200, and a body that is not JSON each count as no answer.
TEST(PeerDiscovery, HealthProbeReadsTheRecordAndRefusesTheRest) {
    auto reply = [](std::string head_and_body) {
        return [head_and_body](int) { return std::optional(head_and_body); };
    };
    struct Case {
        std::string reply;
        bool answers;
    } cases[] = {
        {FakeHealthServer::health("0.4.0", 9, "lan"), true},
        {"HTTP/1.1 200 OK\n\n  {\"status\":\"ok\",\"version\":\"0.5.1\",\"pid\":3}\n", true},
        {"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\",\"version\":\"0.5.1\"}", false},
        {"HTTP/1.1 404 Not Found\r\n\r\n{\"status\":\"ok\",\"version\":\"0.5.1\",\"pid\":3}", false},
        {"HTTP/1.1 200 OK\r\n\r\nnot json", false},
    };
    for (const auto& c : cases) {
        FakeHealthServer server(reply(c.reply));
        auto health = probe_host_health("127.0.0.1", server.port(), 1200ms);
        EXPECT_EQ(health.has_value(), c.answers) << c.reply;
    }
    FakeHealthServer server(reply(FakeHealthServer::health("0.4.0", 9, "lan")));
    // A host name works as well as a numeric address.
    auto health = probe_host_health("localhost", server.port(), 1200ms);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->version, "0.4.0");
    EXPECT_EQ(health->network_mode, "lan");
    // No server was started on this port, so the probe must come back empty.
    EXPECT_FALSE(probe_host_health("127.0.0.1", lurvik::testing::free_port(), 1200ms));
}

}  // namespace
}  // namespace lurvik::desktop
