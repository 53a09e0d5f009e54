/*
 * Checks the status parsing, the choice of client program and the peer cache, mostly against one
 * shared fixture document. The parsing tests change copies of the fixture, and the client tests
 * use canned process results. The cache tests count calls to the source and mostly move a manual
 * clock to reach the exact time limits. The last group puts a shell script named tailscale on PATH
 * and goes through the real process runner, skipping itself where an installed client would be
 * found first.
 */
#include "host/tailscale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/canned_runner.h"
#include "testing/test_os_env.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Starts real processes; the tests that use it put their own program on PATH first.
SystemProcessRunner real_runner;

ip::address addr(const char* text) { return ip::make_address(text); }

// Self is user 7; peers: same user (IPv4, IPv6, mapped, non-Tailscale addresses),
// same user but tagged, other user, offline same-user peer, peers with odd fields.
const char* kStatusFixture = R"({
  "Version": "1.76.0",
  "BackendState": "Running",
  "Self": {"TailscaleIPs": ["fd7a:115c:a1e0::5", "::ffff:100.99.1.1", "100.101.102.103"],
           "DNSName": "laptop.tail1234.ts.net.", "UserID": 7, "Tags": []},
  "Peer": {
    "nodekey:a": {"UserID": 7, "TailscaleIPs": ["100.80.0.1", "fd7a:115c:a1e0::a", "192.168.1.9", "fd7a:115c:a1e1::1"]},
    "nodekey:b": {"UserID": 7, "TailscaleIPs": ["::ffff:100.80.1.2", 42, null, "not an ip"], "Tags": null},
    "nodekey:c": {"UserID": 7, "TailscaleIPs": ["100.80.0.3"], "Tags": ["tag:server"]},
    "nodekey:d": {"UserID": 8, "TailscaleIPs": ["100.80.0.4"]},
    "nodekey:e": {"UserID": 7, "TailscaleIPs": ["100.80.0.5"], "Online": false},
    "nodekey:f": {"UserID": "7", "TailscaleIPs": ["100.80.0.6"]},
    "nodekey:g": {"UserID": 7, "TailscaleIPs": "100.80.0.7"},
    "nodekey:h": {"UserID": 7, "TailscaleIPs": ["100.80.0.8"], "Tags": {}},
    "nodekey:i": "not a peer"
  }
})";

// Parses afresh on each call, so a test may change its copy without touching the others.
json fixture() { return json::parse(kStatusFixture); }

std::set<ip::address> addrs(std::initializer_list<const char*> texts) {
    std::set<ip::address> out;
    for (auto t : texts) out.insert(addr(t));
    return out;
}

// Peer a loses its LAN address and the one in fd7a:115c:a1e1, peer b's mapped entry comes back as
// plain IPv4, and the offline peer e still counts. Peer f drops out because its user id is a
// string, g because its address list is one, and h because an empty object is not an empty tag
// list.
TEST(TailscaleSameUser, CollectsOnlyUntaggedPeersOfTheSameUser) {
    EXPECT_EQ(parse_same_user_tailscale_ips(fixture()),
              addrs({"100.80.0.1", "fd7a:115c:a1e0::a", "100.80.1.2", "100.80.0.5"}));
}

// Each case breaks one thing in an otherwise good document, so an empty result can be put down to
// that one change.
TEST(TailscaleSameUser, SelfConditionsGiveEmptySets) {
    std::vector<std::pair<const char*, std::function<void(json&)>>> cases = {
        {"stopped backend", [](json& j) { j["BackendState"] = "Stopped"; }},
        {"backend not a string", [](json& j) { j["BackendState"] = 1; }},
        {"tagged self", [](json& j) { j["Self"]["Tags"] = json::array({"tag:ci"}); }},
        {"self tags of another type", [](json& j) { j["Self"]["Tags"] = "x"; }},
        {"user id 0", [](json& j) { j["Self"]["UserID"] = 0; }},
        {"user id missing", [](json& j) { j["Self"].erase("UserID"); }},
        {"user id negative", [](json& j) { j["Self"]["UserID"] = -7; }},
        {"user id fractional", [](json& j) { j["Self"]["UserID"] = 7.5; }},
        {"self not an object", [](json& j) { j["Self"] = json::array(); }},
        {"peers not an object", [](json& j) { j["Peer"] = json::array(); }},
        {"no peers", [](json& j) { j.erase("Peer"); }},
    };
    for (auto& [name, change] : cases) {
        json j = fixture();
        change(j);
        EXPECT_TRUE(parse_same_user_tailscale_ips(j).empty()) << name;
    }
    // An array or null has no members to read, so the backend does not count as running.
    EXPECT_TRUE(parse_same_user_tailscale_ips(json::array()).empty());
    EXPECT_TRUE(parse_same_user_tailscale_ips(json()).empty());
}

TEST(TailscaleSelfFacts, AddressSkipsIPv6AndMappedEntriesAndNameLosesDots) {
    auto self = tailscale_self_from_status(fixture());
    EXPECT_EQ(self.ipv4, "100.101.102.103");
    EXPECT_EQ(self.dns_name, "laptop.tail1234.ts.net");

    json j = fixture();
    // Stripping the dots leaves nothing, which must read as no name.
    j["Self"]["DNSName"] = "...";
    j["Self"]["TailscaleIPs"] = json::array({"fd7a:115c:a1e0::5"});
    self = tailscale_self_from_status(j);
    EXPECT_FALSE(self.ipv4);
    EXPECT_FALSE(self.dns_name);

    j = fixture();
    j["BackendState"] = "Stopped";
    self = tailscale_self_from_status(j);
    EXPECT_FALSE(self.ipv4 || self.dns_name);
}

TEST(TailscaleClientRuns, FirstProgramThatPrintsJsonWins) {
    testing::CannedRunner runner;
    // Exit status 0 and valid JSON, so the timeout is the one reason to reject it.
    ProcessOutput timed_out = testing::CannedRunner::exited(0, "{}");
    timed_out.timed_out = true;
    runner.answers.emplace("/a", testing::CannedRunner::exited(1, "{}"));           // non-zero exit
    runner.answers.emplace("/b", testing::CannedRunner::exited(0, "{\"x\":1} y"));  // trailing text
    runner.answers.emplace("/c", timed_out);                                        // counts as failed
    runner.answers.emplace("/d", testing::CannedRunner::exited(0, "{\"BackendState\":\"Running\"}\n\n"));
    runner.answers.emplace("/e", testing::CannedRunner::exited(0, "{}"));
    TailscaleClient client(runner, {"/missing", "/a", "/b", "/c", "/d", "/e"});
    auto doc = client.status_json();
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["BackendState"], "Running");
    // The calls are /missing, /a, /b, /c and /d; /e is not reached because /d already gave a
    // document.
    ASSERT_EQ(runner.calls().size(), 5u);
    EXPECT_EQ(runner.calls()[4].args, (std::vector<std::string>{"status", "--json"}));
    EXPECT_EQ(runner.calls()[4].time_limit, 5000ms);
}

TEST(TailscaleClientRuns, AllFailingGivesNone) {
    testing::CannedRunner runner;
    runner.answers.emplace("tailscale", testing::CannedRunner::exited(0, "not json"));
    EXPECT_FALSE(TailscaleClient(runner).status_json());
    // All four default programs are tried: the three fixed paths have no canned answer, and the
    // bare name prints something that is not JSON.
    EXPECT_EQ(runner.calls().size(), 4u);
    EXPECT_EQ(runner.calls().front().program, "/Applications/Tailscale.app/Contents/MacOS/Tailscale");
}

// Counts how often the cache asks for a document. A test may replace doc between checks to play a
// client whose answer changes.
struct CountingSource {
    std::atomic<int> calls{0};
    std::optional<json> doc = fixture();
    SameUserPeerCache::StatusSource fn() {
        // Captures this, so the source has to outlive the cache; the tests declare it first.
        return [this] {
            ++calls;
            return doc;
        };
    }
};

TEST(SameUserCache, NonTailscaleAddressesNeverRunTheClient) {
    testing::ManualClock clock;
    CountingSource src;
    SameUserPeerCache cache(src.fn(), clock);
    for (const char* a : {"127.0.0.1", "192.168.1.4", "100.128.0.1", "::1"})
        EXPECT_FALSE(cache.is_same_user_peer(addr(a)));
    EXPECT_EQ(src.calls, 0);
}

TEST(SameUserCache, KnownPeerAnsweredFromMemoryFor30Seconds) {
    testing::ManualClock clock;
    CountingSource src;
    SameUserPeerCache cache(src.fn(), clock);
    EXPECT_TRUE(cache.is_same_user_peer(addr("100.80.0.1")));
    EXPECT_EQ(src.calls, 1);
    // One millisecond short of the limit, so known addresses are still answered without a call.
    clock.advance(29'999ms);
    EXPECT_TRUE(cache.is_same_user_peer(addr("::ffff:100.80.1.2")));  // mapped form matches
    EXPECT_TRUE(cache.is_same_user_peer(addr("fd7a:115c:a1e0::a")));
    EXPECT_EQ(src.calls, 1);
    // At exactly 30 s the memory no longer counts, and even a known address costs a new run.
    clock.advance(1ms);
    EXPECT_TRUE(cache.is_same_user_peer(addr("100.80.0.1")));
    EXPECT_EQ(src.calls, 2);
}

// The elapsed time is cut to whole seconds: 0.999 s gives 0 and 1.999 s gives 1, both below 2,
// while 2.000 s lets the source be asked again.
TEST(SameUserCache, UnknownAddressRefreshesAtMostEveryTwoWholeSeconds) {
    testing::ManualClock clock;
    CountingSource src;
    SameUserPeerCache cache(src.fn(), clock);
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.4")));  // other user
    EXPECT_EQ(src.calls, 1);
    clock.advance(999ms);
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.4")));
    clock.advance(1000ms);  // 1.999 s: still one whole second
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.4")));
    EXPECT_EQ(src.calls, 1);
    clock.advance(1ms);  // 2 s
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.4")));
    EXPECT_EQ(src.calls, 2);
}

TEST(SameUserCache, NewPeerFoundByRefreshAndFailedRefreshStampsEmptySet) {
    testing::ManualClock clock;
    CountingSource src;
    // The source gives no document, which leaves the set empty but still sets the refresh time.
    src.doc = std::nullopt;  // client not running
    SameUserPeerCache cache(src.fn(), clock);
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.1")));
    clock.advance(1s);
    EXPECT_FALSE(cache.is_same_user_peer(addr("100.80.0.1")));
    EXPECT_EQ(src.calls, 1);  // the failed refresh was stamped too
    src.doc = fixture();
    // Two seconds after the failed refresh the unknown address may ask again, and now finds the
    // peer.
    clock.advance(1s);
    EXPECT_TRUE(cache.is_same_user_peer(addr("100.80.0.1")));
    EXPECT_EQ(src.calls, 2);
}

// The first check is held inside the source until the test releases it, so the other seven arrive
// while a refresh is in progress.
TEST(SameUserCache, ConcurrentChecksShareOneRefresh) {
    testing::ManualClock clock;
    std::atomic<int> calls{0};
    std::promise<void> entered;
    std::shared_future<void> release_signal;
    std::promise<void> release;
    release_signal = release.get_future().share();
    SameUserPeerCache cache(
        [&]() -> std::optional<json> {
            // A promise can be set just once, so only the first call signals that the source was
            // entered.
            if (calls++ == 0) entered.set_value();
            release_signal.wait();
            return fixture();
        },
        clock);
    std::vector<std::future<bool>> checks;
    checks.push_back(std::async(std::launch::async, [&] { return cache.is_same_user_peer(addr("100.80.0.1")); }));
    // Without this wait, one of the later checks could become the one that runs the refresh.
    entered.get_future().wait();
    for (int i = 0; i < 7; ++i)
        checks.push_back(std::async(
            std::launch::async, [&, i] { return cache.is_same_user_peer(addr(i % 2 ? "100.80.0.5" : "100.80.0.4")); }));
    std::this_thread::sleep_for(100ms);  // let the others queue behind the refresh
    release.set_value();
    EXPECT_TRUE(checks[0].get());
    // The checks made in the loop sit one place further on: checks[1] has i = 0 and asks for the
    // other user's address, checks[2] has i = 1 and asks for the offline peer's.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(checks[i].get(), (i - 1) % 2 == 1) << i;
    EXPECT_EQ(calls, 1);
}

// A fake client program on PATH, fed from a fixture file; it records each run.
class FakeTailscaleProgram {
public:
    // The script appends its arguments to the runs file, sleeps for the delay, prints the fixture
    // and exits with the given status. Logging comes before the sleep, so a run is on record as
    // soon as it begins.
    FakeTailscaleProgram(const std::string& output, int exit_status = 0, const char* delay = "0") {
        testing::write_file(dir_ / "fixture.json", output);
        testing::write_file(dir_ / "bin" / "tailscale",
                            "#!/bin/sh\n"
                            "echo \"$*\" >> '" +
                                (dir_ / "runs").string() +
                                "'\n"
                                "sleep " +
                                delay +
                                "\n"
                                "cat '" +
                                (dir_ / "fixture.json").string() +
                                "'\n"
                                "exit " +
                                std::to_string(exit_status) + "\n");
        // The runner can start the script by name only if it is executable.
        std::filesystem::permissions(dir_ / "bin" / "tailscale", std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        // The fake's directory goes in front so that it is found first; the old entries stay
        // because the script itself needs sleep and cat.
        path_.emplace("PATH", (dir_ / "bin").string() + ":" + (old ? old : "/usr/bin:/bin"));
    }
    // One line per run; with no runs file yet, the list is empty.
    std::vector<std::string> runs() const {
        std::ifstream in(dir_ / "runs");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    testing::TempDir dir_;
    // Filled in the constructor body, once the script exists. Being declared after dir_, it is
    // destroyed before the directory is.
    std::optional<testing::ScopedEnv> path_;
};

// The fixed paths are tried before the bare name, so a client installed there would answer in
// place of the fake. The bare name itself is left out of the check.
bool real_client_installed() {
    for (const auto& p : default_tailscale_programs())
        if (p.find('/') != std::string::npos && std::filesystem::exists(p)) return true;
    return false;
}

TEST(TailscaleOnPath, ReadsTheFixtureThroughTheRealRunner) {
    if (real_client_installed()) GTEST_SKIP() << "a real Tailscale client is installed at a fixed path";
    FakeTailscaleProgram fake(kStatusFixture);
    TailscaleClient client(real_runner);
    auto doc = client.status_json();
    ASSERT_TRUE(doc);
    // The same four addresses that the parsing test lists one by one.
    EXPECT_EQ(parse_same_user_tailscale_ips(*doc).size(), 4u);
    EXPECT_EQ(fake.runs(), std::vector<std::string>{"status --json"});
}

TEST(TailscaleOnPath, FailingOrMalformedProgramGivesNone) {
    if (real_client_installed()) GTEST_SKIP() << "a real Tailscale client is installed at a fixed path";
    {
        // Prints the complete fixture, so the exit status alone makes it fail.
        FakeTailscaleProgram fake(kStatusFixture, 1);
        EXPECT_FALSE(TailscaleClient(real_runner).status_json());
    }
    {
        // Exits with 0 but breaks off inside the object, so here the parser rejects it.
        FakeTailscaleProgram fake("{\"BackendState\": \"Running\", ");
        EXPECT_FALSE(TailscaleClient(real_runner).status_json());
    }
}

TEST(TailscaleOnPath, ConcurrentSameUserChecksRunTheProgramOnce) {
    if (real_client_installed()) GTEST_SKIP() << "a real Tailscale client is installed at a fixed path";
    // The 0.3 s delay keeps the run going while the other checks come in; one that comes later is
    // answered from memory, so the count stays at one either way.
    FakeTailscaleProgram fake(kStatusFixture, 0, "0.3");
    SteadyClock clock;
    TailscaleClient client(real_runner);
    SameUserPeerCache cache([&] { return client.status_json(); }, clock);
    std::vector<std::future<bool>> checks;
    for (int i = 0; i < 6; ++i)
        checks.push_back(std::async(std::launch::async, [&] { return cache.is_same_user_peer(addr("100.80.0.1")); }));
    for (auto& c : checks) EXPECT_TRUE(c.get());
    EXPECT_EQ(fake.runs().size(), 1u);
}

}  // namespace
}  // namespace lurvik
