#include "server/event_ws.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "server/testing/test_daemon.h"

namespace lurvik {
namespace {

namespace se = proto::events::server_event;
using nlohmann::json;

class EventSocket : public ::testing::Test {
protected:
    EventBus& bus() { return *server.state.event_bus; }
    std::unique_ptr<testing::WsClient> connect() {
        return std::make_unique<testing::WsClient>(server.port(), "/api/v1/ws?token=" + server.token());
    }
    // Reads frames up to the next greeting (answer of a Ping); returns the sequence
    // numbers of the envelopes before it.
    std::vector<std::uint64_t> until_hello(testing::WsClient& c) {
        c.send_text(R"({"type":"Ping"})");
        std::vector<std::uint64_t> seen;
        for (;;) {
            auto f = json::parse(c.read());
            if (f["event"]["type"] == "Hello") return seen;
            seen.push_back(f["seq"].get<std::uint64_t>());
        }
    }
    // The next `n` frames' sequence numbers (live envelopes may overtake a Ping's answer,
    // so they are read as they come before a Ping checks that nothing else follows).
    std::vector<std::uint64_t> read_seqs(testing::WsClient& c, std::size_t n) {
        std::vector<std::uint64_t> seen;
        while (seen.size() < n) seen.push_back(json::parse(c.read())["seq"].get<std::uint64_t>());
        return seen;
    }
    testing::TestDaemon server{testing::served()};
};

TEST_F(EventSocket, GreetingOnAFreshDaemonAndAfterEmissions) {
    auto c = connect();
    auto hello = json::parse(c->read());
    EXPECT_EQ(hello["seq"], 0);
    EXPECT_TRUE(hello["workspace_id"].is_null());
    EXPECT_GT(hello["timestamp_ms"].get<std::int64_t>(), 0);
    EXPECT_EQ(hello["event"], json::parse(R"({"type":"Hello","payload":{"current_seq":0,"version":"0.5.1"}})"));

    for (int i = 0; i < 5; ++i) bus().emit("w", se::GitStateChanged{});
    auto c2 = connect();
    hello = json::parse(c2->read());
    EXPECT_EQ(hello["seq"], 5);
    EXPECT_EQ(hello["event"]["payload"]["current_seq"], 5);
    EXPECT_TRUE(until_hello(*c2).empty());
    bus().emit("other", se::GitStateChanged{});
    auto live = json::parse(c2->read());
    EXPECT_EQ(live["seq"], 6);
    EXPECT_EQ(live["workspace_id"], "other");
    EXPECT_EQ(live["event"], json::parse(R"({"type":"GitStateChanged"})"));
}

TEST_F(EventSocket, LiveEventsOfEveryWorkspaceWithoutSubscribe) {
    auto c = connect();
    c->read();
    EXPECT_TRUE(until_hello(*c).empty());
    bus().emit("A", se::GitStateChanged{});
    bus().emit(std::nullopt, se::FsChanged{{"x.txt"}});
    bus().emit("B", se::ReviewStateChanged{"f"});
    EXPECT_EQ(read_seqs(*c, 3), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(until_hello(*c).empty());
}

TEST_F(EventSocket, SubscribeReplaysFilteredAndNeverTwice) {
    // History 1..10: odd numbers tagged A, 2 4 6 untagged, 8 10 tagged B.
    for (std::uint64_t s = 1; s <= 10; ++s) {
        std::optional<std::string> ws;
        if (s % 2 == 1) ws = "A";
        else if (s >= 8) ws = "B";
        bus().emit(ws, se::GitStateChanged{});
    }
    auto c = connect();
    c->read();
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":"A","since_seq":3}})");
    EXPECT_EQ(until_hello(*c), (std::vector<std::uint64_t>{4, 5, 6, 7, 9}));
    // The same subscription again sends nothing already sent.
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":"A","since_seq":3}})");
    EXPECT_TRUE(until_hello(*c).empty());
    // Live: only A and untagged pass the filter.
    bus().emit("B", se::GitStateChanged{});
    bus().emit("A", se::GitStateChanged{});
    bus().emit(std::nullopt, se::GitStateChanged{});
    EXPECT_EQ(read_seqs(*c, 2), (std::vector<std::uint64_t>{12, 13}));
    EXPECT_TRUE(until_hello(*c).empty());
    // B's envelopes skipped under the filter come with a later replay for B.
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":"B","since_seq":0}})");
    EXPECT_EQ(until_hello(*c), (std::vector<std::uint64_t>{2, 8, 10, 11}));
    // Without a workspace and without since_seq: no replay, every workspace from now on.
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":null,"since_seq":null}})");
    EXPECT_TRUE(until_hello(*c).empty());
    bus().emit("Z", se::GitStateChanged{});
    EXPECT_EQ(read_seqs(*c, 1), (std::vector<std::uint64_t>{14}));
    EXPECT_TRUE(until_hello(*c).empty());
}

TEST_F(EventSocket, ReplayFromBeforeTheHistoryStartsAtItsOldest) {
    for (int i = 0; i < 2005; ++i) bus().emit(std::nullopt, se::GitStateChanged{});
    auto c = connect();
    c->read();
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":null,"since_seq":1}})");
    auto seen = until_hello(*c);
    ASSERT_EQ(seen.size(), 2000u);
    EXPECT_EQ(seen.front(), 6u);
    EXPECT_EQ(seen.back(), 2005u);
}

// A client that sends a flood of Pings before reading anything is owed one greeting per
// Ping, all sent once it reads; the idle session keeps one waker on the bus.
TEST_F(EventSocket, PingFloodIsAnsweredGreetingForGreeting) {
    bus().emit("B", se::GitStateChanged{});
    auto c = connect();
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":"A","since_seq":0}})");
    c->send_text(R"({"type":"Subscribe","payload":{"workspace_id":"B","since_seq":0}})");
    constexpr int kPings = 3000;
    for (int i = 0; i < kPings; ++i) c->send_text(R"({"type":"Ping"})");
    int greetings = 0;
    bool replayed = false;
    while (greetings < kPings + 1) {
        auto f = json::parse(c->read());
        if (f["event"]["type"] == "Hello") ++greetings;
        else replayed = replayed || f["seq"] == 1;
    }
    EXPECT_TRUE(replayed) << "the latest Subscribe was served";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bus().waiting_wakers() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bus().waiting_wakers(), 1u);
}

TEST_F(EventSocket, PingAnswersOneGreeting) {
    auto c = connect();
    c->read();
    bus().emit(std::nullopt, se::GitStateChanged{});
    bus().emit(std::nullopt, se::GitStateChanged{});
    c->send_text(R"({"type":"Ping"})");
    // The two envelopes may come before or after the answer, or not at all (the live
    // receiver is taken after the greeting); exactly one greeting with the current
    // counters answers the Ping.
    std::vector<std::uint64_t> others;
    for (;;) {
        auto f = json::parse(c->read());
        if (f["event"]["type"] != "Hello") {
            others.push_back(f["seq"].get<std::uint64_t>());
            continue;
        }
        EXPECT_EQ(f["seq"], 2);
        EXPECT_EQ(f["event"]["payload"]["current_seq"], 2);
        break;
    }
    // Each later Ping may overtake what is still queued; after at most two more rounds
    // nothing is left, and nothing came twice.
    bool drained = false;
    for (int round = 0; round < 3 && !drained; ++round) {
        auto more = until_hello(*c);
        drained = more.empty();
        others.insert(others.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(drained);
    for (auto s : others) EXPECT_TRUE(s == 1 || s == 2) << s;
    EXPECT_EQ(std::set<std::uint64_t>(others.begin(), others.end()).size(), others.size());
}

TEST_F(EventSocket, GarbageIsIgnoredAndContextIsStored) {
    auto c = connect();
    c->read();
    c->send_text("plain words");
    c->send_text(R"({"type":"Nope"})");
    c->send_binary(std::string("\x00\x01\x02", 3));
    // A context without its required `mode` is not stored.
    c->send_text(R"({"type":"ReportActiveContext","payload":{"context":{"open_files":[],"updated_at_ms":5}}})");
    EXPECT_TRUE(until_hello(*c).empty());
    EXPECT_FALSE(server.state.get_active_context());
    auto before = server.state.os->wall_clock->now_ms();
    c->send_text(R"({"type":"ReportActiveContext","payload":{"context":{"workspace_id":"A","mode":"review",
              "open_files":["a.txt"],"updated_at_ms":5}}})");
    EXPECT_TRUE(until_hello(*c).empty());
    auto ctx = server.state.get_active_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->mode, "review");
    EXPECT_EQ(ctx->workspace_id, "A");
    EXPECT_GE(ctx->updated_at_ms, before);
    // Closing keeps the context.
    c->close();
    EXPECT_TRUE(server.state.get_active_context());
}

TEST_F(EventSocket, UpgradeNeedsTheTokenAndTheHandshake) {
    using http = boost::beast::http::verb;
    auto r = testing::http_request(server.port(), http::get, "/api/v1/ws");
    EXPECT_EQ(r.status, 401u);
    r = testing::http_request(server.port(), http::get, "/api/v1/ws?token=" + server.token());
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Connection header did not include 'upgrade'");
    EXPECT_THROW(testing::WsClient(server.port(), "/api/v1/ws?token=wrong"), boost::system::system_error);
}

TEST_F(EventSocket, GracefulShutdownDoesNotWaitForSessions) {
    auto c = connect();
    c->read();
    auto started = std::chrono::steady_clock::now();
    server.shutdown_gracefully();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace lurvik
