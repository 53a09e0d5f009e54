/*
 * Checks how EventBus numbers, keeps and delivers events and wakes its receivers, and then the
 * parts that lean on it or on the same clock: DeliveredSet, the greeting and ActiveContextSlot.
 * Events reach a test in two ways, as the backlog that subscribe returns and through a receiver
 * that yields what is emitted later. Each test builds its own bus, so numbers start from 1 and can
 * be written out, while the manual clock is shared and stands still.
 */
#include "state/event_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/event_ws.h"
#include "state/state.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {

namespace se = proto::events::server_event;

// Stamps are whatever the daemon's wall clock reads.
const auto clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);

std::vector<std::uint64_t> seqs(const std::vector<EnvelopePtr>& envs) {
    std::vector<std::uint64_t> out;
    for (const auto& e : envs) out.push_back(e->seq);
    return out;
}

TEST(EventBus, NumbersFromOneAndStamps) {
    EventBus bus{clock};
    EXPECT_EQ(bus.next_seq(), 1u);
    auto e = bus.emit("w1", se::GitStateChanged{});
    EXPECT_EQ(e->seq, 1u);
    EXPECT_EQ(e->workspace_id, "w1");
    EXPECT_EQ(e->timestamp_ms, clock->now_ms());
    // An emission without a workspace draws from the same numbering as one with a workspace.
    EXPECT_EQ(bus.emit(std::nullopt, se::GitStateChanged{})->seq, 2u);
    EXPECT_EQ(bus.next_seq(), 3u);
}

TEST(EventBus, HistoryKeepsTheLast2000) {
    EventBus bus{clock};
    // One more than the history keeps, so number 1 falls out and 2 becomes the oldest.
    for (int i = 0; i < 2001; ++i) bus.emit(std::nullopt, se::GitStateChanged{});
    EXPECT_EQ(bus.history_size(), 2000u);
    auto [rx, backlog] = bus.subscribe(0);
    ASSERT_EQ(backlog.size(), 2000u);
    EXPECT_EQ(backlog.front()->seq, 2u);
    EXPECT_EQ(backlog.back()->seq, 2001u);
    // Without a number there is no backlog at all. A given number is exclusive: 1998 yields 1999
    // onwards, and 2001, the last one emitted, yields nothing.
    EXPECT_TRUE(bus.subscribe(std::nullopt).second.empty());
    EXPECT_TRUE(bus.subscribe(2001).second.empty());
    EXPECT_EQ(seqs(bus.subscribe(1998).second), (std::vector<std::uint64_t>{1999, 2000, 2001}));
    EXPECT_EQ(bus.history_floor(), 2u);
}

// A session that goes idle again and again (woken by its client, not by events) keeps one
// waker on the bus, not one per pass; a receiver that is gone leaves none behind.
TEST(EventBus, AReceiverHoldsOneWakerAtMost) {
    EventBus bus{clock};
    std::atomic<int> stale{0}, latest{0};
    {
        EventReceiver rx = bus.receiver();
        // Nothing has been emitted, so each call returns false and its waker takes the place of
        // the one before. That is why the emission below leaves stale at 0 and raises latest to 1.
        for (int i = 0; i < 1000; ++i) EXPECT_FALSE(rx.ready_or_notify([&] { ++stale; }));
        EXPECT_FALSE(rx.ready_or_notify([&] { ++latest; }));
        EventReceiver other = bus.receiver();
        EXPECT_FALSE(other.ready_or_notify([] {}));
        // One for rx, despite its 1001 calls, and one for other.
        EXPECT_EQ(bus.waiting_wakers(), 2u);
        bus.emit(std::nullopt, se::GitStateChanged{});
        EXPECT_EQ(stale, 0);
        EXPECT_EQ(latest, 1);
        EXPECT_EQ(bus.waiting_wakers(), 0u);
        EventReceiver moved = bus.receiver();
        EXPECT_FALSE(moved.ready_or_notify([] {}));
        // The emission has used up the waker of rx, so the one left is the waker that moved
        // registered, which survives the move.
        rx = std::move(moved);
        EXPECT_EQ(bus.waiting_wakers(), 1u);
    }
    EXPECT_EQ(bus.waiting_wakers(), 0u);
}

TEST(EventBus, ReceiversSeeOnlyLaterEmissionsAndLagPastCapacity) {
    EventBus bus{clock};
    bus.emit(std::nullopt, se::GitStateChanged{});
    // Made after number 1, which it therefore never sees.
    auto rx = bus.receiver();
    EXPECT_TRUE(std::holds_alternative<BroadcastEmpty>(rx.try_receive()));
    for (int i = 0; i < 600; ++i) bus.emit(std::nullopt, se::GitStateChanged{});
    auto lag = rx.try_receive();
    ASSERT_TRUE(std::holds_alternative<BroadcastLagged>(lag));
    // The receiver is owed the 600 numbers from 2 to 601. Those beyond its capacity are reported
    // once as a count, the oldest first, and reading then resumes at the oldest one kept, number 2
    // + 600 - kBroadcastCapacity.
    EXPECT_EQ(std::get<BroadcastLagged>(lag).missed, 600u - kBroadcastCapacity);
    auto next = rx.try_receive();
    ASSERT_TRUE(std::holds_alternative<EnvelopePtr>(next));
    EXPECT_EQ(std::get<EnvelopePtr>(next)->seq, 2u + 600 - kBroadcastCapacity);
    // Starts at 1 for the envelope already taken as next.
    std::size_t rest = 1;
    while (std::holds_alternative<EnvelopePtr>(rx.try_receive())) ++rest;
    EXPECT_EQ(rest, kBroadcastCapacity);
}

TEST(EventBus, SubscriptionDuringEmissionsLosesNothing) {
    // 900 emissions in all; the subscription lands while they run, so fewer than the
    // receiver's capacity follow it and nothing may lag.
    EventBus bus{clock};
    std::thread emitter([&] {
        for (int i = 0; i < 900; ++i) bus.emit(std::nullopt, se::GitStateChanged{});
    });
    while (bus.next_seq() < 500) std::this_thread::yield();
    // Number 499 has been given out by now, so 400 lies in the past and the backlog has something
    // to return while the emitter may still be running.
    auto [rx, backlog] = bus.subscribe(400);
    emitter.join();
    // Joins the backlog and the receiver: a number that fell between the two would be missing
    // here. Being a set, it also hides one that came both ways, so the test speaks of loss and not
    // of repeats.
    std::set<std::uint64_t> seen;
    for (const auto& e : backlog) seen.insert(e->seq);
    for (auto item = rx.try_receive(); !std::holds_alternative<BroadcastEmpty>(item); item = rx.try_receive()) {
        ASSERT_TRUE(std::holds_alternative<EnvelopePtr>(item));
        seen.insert(std::get<EnvelopePtr>(item)->seq);
    }
    for (std::uint64_t s = 401; s <= 900; ++s) EXPECT_TRUE(seen.count(s)) << s;
    EXPECT_FALSE(seen.count(400));
}

TEST(EventBus, WakesAWaitingReceiverOnce) {
    EventBus bus{clock};
    auto rx = bus.receiver();
    int woken = 0;
    EXPECT_FALSE(rx.ready_or_notify([&] { ++woken; }));
    EXPECT_EQ(woken, 0);
    bus.emit(std::nullopt, se::GitStateChanged{});
    // The first emission has already used up the waker, so this one finds none to call.
    bus.emit(std::nullopt, se::GitStateChanged{});
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(rx.ready_or_notify([&] { ++woken; })) << "something is waiting: ready at once, no waker kept";
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(bus.waiting_wakers(), 0u);
}

TEST(ActiveContext, StoredWithTheDaemonsClock) {
    ActiveContextSlot slot(clock);
    EXPECT_FALSE(slot.get());
    proto::events::ActiveEditorContext ctx;
    ctx.mode = "review";
    ctx.open_files = {"a.txt"};
    // Differs from the reading of the clock, so the check at the end shows that the slot puts in
    // its own time.
    ctx.updated_at_ms = 0;
    slot.set(ctx);
    auto got = slot.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mode, "review");
    EXPECT_EQ(got->open_files, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(got->updated_at_ms, clock->now_ms());
}

TEST(DeliveredSet, RefusesRepeatsAndStaysBounded) {
    EventBus bus{clock};
    DeliveredSet set;
    // Ten times the 2000 events the history keeps, so most of the recorded numbers have left it by
    // the end and only the newest must still be refused.
    for (int i = 0; i < 20000; ++i) {
        auto e = bus.emit(std::nullopt, se::GitStateChanged{});
        EXPECT_TRUE(set.record(e->seq, bus));
    }
    EXPECT_LE(set.size(), DeliveredSet::kPruneAbove + 1);
    // Everything the history still holds is remembered.
    for (auto s = bus.history_floor(); s < bus.next_seq(); ++s) EXPECT_FALSE(set.record(s, bus)) << s;
}

TEST(Greeting, NamesTheLastNumber) {
    EventBus bus{clock};
    auto g = make_greeting(bus, *clock);
    // Nothing has been emitted, so the last number is 0 although next_seq is already 1.
    EXPECT_EQ(g.serialize().substr(0, 8), R"({"seq":0)");
    EXPECT_EQ(g.timestamp_ms, clock->now_ms());
    EXPECT_FALSE(g.workspace_id);
    for (int i = 0; i < 5; ++i) bus.emit(std::nullopt, se::GitStateChanged{});
    g = make_greeting(bus, *clock);
    // The first greeting took no number of its own, or the five emissions would have ended at 6.
    EXPECT_EQ(g.seq, 5u);
    EXPECT_EQ(std::get<se::Hello>(g.event).current_seq, 5u);
    EXPECT_EQ(std::get<se::Hello>(g.event).version, "0.5.1");
}

}  // namespace
}  // namespace lurvik
