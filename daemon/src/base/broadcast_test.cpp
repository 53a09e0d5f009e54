/*
 * Exercises a bounded broadcast channel in which one sender feeds subscriptions that each read at
 * their own pace. A receive yields a variant: a value, or a marker for empty, lagged or closed.
 * The first tests drive sender and subscriptions from a single thread, so every result is exact;
 * the last two put blocking receives on other threads and check order, loss and wake-ups. In both
 * threaded tests close() is what ends the reading loops, after the values still held have been
 * delivered.
 */
#include "base/broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lurvik {
namespace {

using Sub = BroadcastSubscription<int>;

// A marker instead of a value fails the check but lets the test go on; -1 is never sent here, so
// it cannot pass for an expected value.
int value_of(BroadcastReceive<int> r) {
    EXPECT_TRUE(std::holds_alternative<int>(r)) << "index " << r.index();
    return std::holds_alternative<int>(r) ? std::get<int>(r) : -1;
}

TEST(Broadcast, SubscriberSeesOnlyLaterEventsAndSendWithoutSubscribersIsDropped) {
    BroadcastSender<int> tx(4);
    // The result counts the subscribers reached: 0 while there are none, 1 once `a` exists.
    EXPECT_EQ(tx.send(1), 0u);
    Sub a = tx.subscribe();
    EXPECT_EQ(tx.send(2), 1u);
    Sub b = tx.subscribe();
    tx.send(3);
    EXPECT_EQ(value_of(a.try_receive()), 2);
    EXPECT_EQ(value_of(a.try_receive()), 3);
    EXPECT_TRUE(std::holds_alternative<BroadcastEmpty>(a.try_receive()));
    EXPECT_EQ(value_of(b.try_receive()), 3);
}

TEST(Broadcast, SlowSubscriberLosesOldestAndCountsThemOthersUnaffected) {
    BroadcastSender<int> tx(4);
    Sub slow = tx.subscribe();
    Sub fast = tx.subscribe();
    // `fast` reads after each send and so never falls behind, while `slow` reads nothing until all
    // ten values are out.
    for (int i = 0; i < 10; ++i) {
        tx.send(i);
        EXPECT_EQ(value_of(fast.try_receive()), i);
    }
    auto r = slow.try_receive();
    // With room for 4 of the 10 values, 6 to 9 remain and 0 to 5 are gone, hence 6 missed. The
    // loss is reported before the surviving values and uses up none of them.
    ASSERT_TRUE(std::holds_alternative<BroadcastLagged>(r));
    EXPECT_EQ(std::get<BroadcastLagged>(r).missed, 6u);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(value_of(slow.try_receive()), i);
    EXPECT_EQ(slow.lost(), 6u);
    EXPECT_EQ(fast.lost(), 0u);
}

TEST(Broadcast, CloseDeliversWhatIsHeldThenEnds) {
    BroadcastSender<int> tx(8);
    Sub a = tx.subscribe();
    tx.send(1);
    tx.close();
    // After close a send reaches nobody, even though `a` is still subscribed; the 1 sent earlier
    // stays readable.
    EXPECT_EQ(tx.send(2), 0u);
    EXPECT_EQ(value_of(a.try_receive()), 1);
    EXPECT_TRUE(std::holds_alternative<BroadcastClosed>(a.try_receive()));
}

TEST(Broadcast, ValueIsReleasedOnceEverySubscriberTookIt) {
    BroadcastSender<std::shared_ptr<int>> tx(8);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    // Moved, not copied: a reference kept here would hold `watch` alive whatever the channel does.
    tx.send(std::move(payload));
    (void)a.try_receive();
    EXPECT_FALSE(watch.expired());
    // Dropping a subscriber that never read also lets go of its share.
    { auto gone = std::move(b); }
    EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, WakerRunsOnceAtNextEventAndAtClose) {
    BroadcastSender<int> tx(8);
    Sub a = tx.subscribe();
    std::atomic<int> woken{0};
    // False means nothing was there to read and the callback is now armed; the two sends that
    // follow run it once, not twice.
    EXPECT_FALSE(a.ready_or_notify([&] { ++woken; }));
    tx.send(1);
    tx.send(2);
    EXPECT_EQ(woken.load(), 1);
    // Two values are waiting, so the answer is true and this callback never runs: the final 11 is
    // 1 from the first waker plus 10 from the last.
    EXPECT_TRUE(a.ready_or_notify([&] { ++woken; }));
    (void)a.try_receive();
    (void)a.try_receive();
    // A moved subscription keeps its pending waker.
    EXPECT_FALSE(a.ready_or_notify([&] { woken += 10; }));
    Sub moved = std::move(a);
    tx.close();
    EXPECT_EQ(woken.load(), 11);
    EXPECT_TRUE(std::holds_alternative<BroadcastClosed>(moved.try_receive()));
}

TEST(Broadcast, BlockingReceiveAcrossThreadsKeepsOrder) {
    // Far smaller than the 20000 sends, so the reader may lag; the test accepts loss as long as it
    // is counted.
    BroadcastSender<int> tx(512);
    Sub a = tx.subscribe();
    std::thread producer([&] {
        for (int i = 0; i < 20000; ++i) tx.send(i);
        tx.close();
    });
    int expected = 0;
    std::uint64_t lost = 0;
    for (;;) {
        auto r = a.receive_for(std::chrono::seconds(5));
        if (std::holds_alternative<BroadcastClosed>(r)) break;
        if (auto* l = std::get_if<BroadcastLagged>(&r)) {
            lost += l->missed;
            // Skipping the missed values keeps the sequence checkable: at 100 with 50 missed, the
            // next value must be 150.
            expected += static_cast<int>(l->missed);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<int>(r));
        EXPECT_EQ(std::get<int>(r), expected++);
    }
    producer.join();
    // Values received and values missed together must account for every send.
    EXPECT_EQ(expected, 20000);
    EXPECT_EQ(lost, a.lost());
}

// Each blocked subscriber is woken for every event, by the sender or by the subscriber
// woken before it; short waits that run out just as a wake-up comes lose nothing.
TEST(Broadcast, EveryBlockedSubscriberIsWokenWhateverItsWait) {
    // The long wait is far beyond any stall of a loaded machine: a subscriber that comes back
    // empty-handed from it slept through an event, and misses the events after it.
    for (auto wait : {std::chrono::microseconds(10'000'000), std::chrono::microseconds(20)}) {
        const bool long_wait = wait > std::chrono::seconds(1);
        // Holds more than all 3000 events, so nobody can lag and a missing value can only come
        // from a wake-up that failed.
        BroadcastSender<int> tx(8192);
        constexpr int kSubscribers = 4, kEvents = 3000;
        std::vector<Sub> subs;
        for (int i = 0; i < kSubscribers; ++i) subs.push_back(tx.subscribe());
        // Sized before the threads start, and each thread touches only its own element, so no lock
        // is needed; the results are read after the joins.
        std::vector<std::vector<int>> got(kSubscribers);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSubscribers; ++i)
            threads.emplace_back([&, i] {
                for (;;) {
                    auto r = subs[i].receive_for(wait);
                    if (std::holds_alternative<BroadcastClosed>(r)) return;
                    if (auto* v = std::get_if<int>(&r)) got[i].push_back(*v);
                    // With a long wait, running out means it slept through an event.
                    if (long_wait && std::holds_alternative<BroadcastEmpty>(r)) return;
                }
            });
        // The pauses give subscribers time to drain the buffer and block again, so that later
        // sends meet sleeping readers.
        for (int e = 0; e < kEvents; ++e) {
            tx.send(e);
            if (e % 3 == 0) std::this_thread::yield();
            if (e % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        tx.close();
        for (auto& t : threads) t.join();
        std::vector<int> all(kEvents);
        for (int e = 0; e < kEvents; ++e) all[e] = e;
        for (int i = 0; i < kSubscribers; ++i) {
            // Equality with the full sequence rules out gaps, repeats and reordering at once.
            EXPECT_EQ(got[i], all) << "subscriber " << i;
            EXPECT_EQ(subs[i].lost(), 0u);
        }
    }
}

}  // namespace
}  // namespace lurvik
