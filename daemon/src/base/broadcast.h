#pragma once
// A bounded broadcast stream: one sender, any number of subscribers, a fixed ring of
// slots. The sender never waits. A subscriber that falls more than `capacity` events
// behind loses the oldest ones and is told how many on its next receive. A slot is
// released as soon as every subscriber has taken it, so a quiet stream holds nothing.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lurvik {

template <class T>
class BroadcastSubscription;

// One blocked subscriber. The sender wakes only the first of those blocked; each woken
// one wakes the next, so the sender's cost per event does not grow with the subscribers.
struct BroadcastSleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool signaled = false;

    // The releaser holds its own reference, so it may notify after unlocking.
    void release() {
        {
            std::lock_guard lock(mutex);
            signaled = true;
        }
        cv.notify_one();
    }
    template <class Rep, class Period>
    bool acquire_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, timeout, [&] { return signaled; })) return false;
        signaled = false;
        return true;
    }
    void acquire() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return signaled; });
        signaled = false;
    }
};

template <class T>
struct BroadcastCore {
    struct Slot {
        std::uint64_t seq = 0;
        std::size_t remaining = 0;  // subscribers that have not taken it yet
        std::optional<T> value;
    };

    explicit BroadcastCore(std::size_t cap) : slots(cap) {}

    std::mutex mutex;
    std::vector<Slot> slots;
    std::uint64_t tail = 0;  // sequence number of the next event
    std::size_t subscribers = 0;
    std::vector<std::shared_ptr<BroadcastSleeper>> sleepers;  // blocked since the last event
    std::vector<std::shared_ptr<BroadcastSleeper>> relay;     // woken by an event, waiting for their turn
    bool closed = false;
    // One-shot callbacks of subscribers waiting without blocking a thread.
    std::vector<std::pair<const void*, std::function<void()>>> wakers;

    std::size_t capacity() const { return slots.size(); }

    // Called with the lock held: hands the blocked subscribers to the relay and returns the
    // first, for the caller to release after unlocking.
    std::shared_ptr<BroadcastSleeper> take_sleepers() {
        if (sleepers.empty()) return nullptr;
        std::shared_ptr<BroadcastSleeper> first = std::move(sleepers.front());
        relay.insert(relay.end(), sleepers.begin() + 1, sleepers.end());
        sleepers.clear();
        return first;
    }

    std::shared_ptr<BroadcastSleeper> next_in_relay() {
        if (relay.empty()) return nullptr;
        std::shared_ptr<BroadcastSleeper> next = std::move(relay.front());
        relay.erase(relay.begin());
        return next;
    }

    // Called with the lock held; the caller runs the returned callbacks after unlocking.
    std::vector<std::function<void()>> take_wakers() {
        std::vector<std::function<void()>> out;
        out.reserve(wakers.size());
        for (auto& w : wakers) out.push_back(std::move(w.second));
        wakers.clear();
        return out;
    }
};

// What a receive found.
struct BroadcastLagged {
    std::uint64_t missed = 0;
};
struct BroadcastEmpty {};
struct BroadcastClosed {};

template <class T>
using BroadcastReceive = std::variant<T, BroadcastLagged, BroadcastEmpty, BroadcastClosed>;

template <class T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity) : core_(std::make_shared<BroadcastCore<T>>(capacity)) {}
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender&&) noexcept = default;
    BroadcastSender(const BroadcastSender&) = delete;
    BroadcastSender& operator=(const BroadcastSender&) = delete;
    ~BroadcastSender() { close(); }

    // Delivers to every current subscriber; with none the value is dropped. Never waits
    // for a subscriber. Returns the number of subscribers reached.
    std::size_t send(T value) {
        if (!core_) return 0;
        std::vector<std::function<void()>> wake;
        std::size_t reached;
        std::shared_ptr<BroadcastSleeper> first;
        {
            std::lock_guard lock(core_->mutex);
            reached = core_->subscribers;
            if (core_->closed || reached == 0) return 0;
            auto& slot = core_->slots[core_->tail % core_->capacity()];
            slot.seq = core_->tail;
            slot.remaining = reached;
            slot.value = std::move(value);
            ++core_->tail;
            first = core_->take_sleepers();
            if (!core_->wakers.empty()) wake = core_->take_wakers();
        }
        if (first) first->release();
        for (auto& w : wake) w();
        return reached;
    }

    // Ends the stream: subscribers take what they still hold, then see it closed.
    void close() {
        if (!core_) return;
        std::vector<std::function<void()>> wake;
        std::shared_ptr<BroadcastSleeper> first;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->closed) return;
            core_->closed = true;
            first = core_->take_sleepers();
            wake = core_->take_wakers();
        }
        if (first) first->release();
        for (auto& w : wake) w();
    }

    // A new subscriber sees the events sent from now on.
    BroadcastSubscription<T> subscribe() { return BroadcastSubscription<T>(core_); }

    std::size_t subscriber_count() const {
        std::lock_guard lock(core_->mutex);
        return core_->subscribers;
    }

    // Subscribers waiting without blocking a thread (one waker at most each).
    std::size_t waiting_wakers() const {
        std::lock_guard lock(core_->mutex);
        return core_->wakers.size();
    }

private:
    std::shared_ptr<BroadcastCore<T>> core_;
};

template <class T>
class BroadcastSubscription {
public:
    BroadcastSubscription() = default;
    BroadcastSubscription(BroadcastSubscription&& o) noexcept { *this = std::move(o); }
    BroadcastSubscription& operator=(BroadcastSubscription&& o) noexcept {
        if (this != &o) {
            release();
            core_ = std::move(o.core_);
            sleeper_ = std::move(o.sleeper_);
            next_ = o.next_;
            lost_ = o.lost_;
            if (core_) {
                // A pending waker is keyed by the subscription's address.
                std::lock_guard lock(core_->mutex);
                for (auto& w : core_->wakers)
                    if (w.first == &o) w.first = this;
            }
        }
        return *this;
    }
    BroadcastSubscription(const BroadcastSubscription&) = delete;
    BroadcastSubscription& operator=(const BroadcastSubscription&) = delete;
    ~BroadcastSubscription() { release(); }

    bool valid() const { return core_ != nullptr; }

    // Takes the next event without waiting.
    BroadcastReceive<T> try_receive() {
        if (!core_) return BroadcastClosed{};
        std::lock_guard lock(core_->mutex);
        return take_locked();
    }

    // Waits up to `timeout` for an event; answers BroadcastEmpty when none came.
    template <class Rep, class Period>
    BroadcastReceive<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        if (!core_) return BroadcastClosed{};
        std::unique_lock lock(core_->mutex);
        auto& c = *core_;
        if (!ready_locked()) {
            BroadcastSleeper* me = sleeper_.get();
            c.sleepers.push_back(sleeper_);
            lock.unlock();
            bool woken = me->acquire_for(timeout);
            lock.lock();
            auto is_me = [me](const auto& p) { return p.get() == me; };
            if (!woken && !std::erase_if(c.sleepers, is_me) && !std::erase_if(c.relay, is_me)) {
                // Taken for a wake-up just as the wait ran out: take it, and pass it on.
                lock.unlock();
                me->acquire();
                lock.lock();
                woken = true;
            }
            if (woken) {
                if (auto next = c.next_in_relay()) {
                    lock.unlock();
                    next->release();
                    lock.lock();
                }
            }
        }
        return take_locked();
    }

    // For callers that must not block a thread: true when a receive would find something
    // (an event, a gap or the end) right now; otherwise stores `waker`, which runs once,
    // on the sender's thread, at the next event or at the end, and returns false. A new
    // call replaces a waker still pending. A waker already started by the sender may still
    // run after the subscription is gone, so it should own what it touches.
    bool ready_or_notify(std::function<void()> waker) {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        if (ready_locked()) return true;
        for (auto& w : core_->wakers)
            if (w.first == this) {
                w.second = std::move(waker);
                return false;
            }
        core_->wakers.emplace_back(this, std::move(waker));
        return false;
    }

    // Events this subscriber has lost by falling behind, in total.
    std::uint64_t lost() const { return lost_; }

private:
    friend class BroadcastSender<T>;
    explicit BroadcastSubscription(std::shared_ptr<BroadcastCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->subscribers;
        next_ = core_->tail;
    }

    bool ready_locked() const { return next_ != core_->tail || core_->closed; }

    BroadcastReceive<T> take_locked() {
        auto& c = *core_;
        std::uint64_t oldest = c.tail > c.capacity() ? c.tail - c.capacity() : 0;
        if (next_ < oldest) {
            std::uint64_t missed = oldest - next_;
            lost_ += missed;
            next_ = oldest;
            return BroadcastLagged{missed};
        }
        if (next_ == c.tail) {
            if (c.closed) return BroadcastClosed{};
            return BroadcastEmpty{};
        }
        auto& slot = c.slots[next_ % c.capacity()];
        ++next_;
        if (--slot.remaining == 0) {
            T out = std::move(*slot.value);
            slot.value.reset();
            return out;
        }
        return T(*slot.value);
    }

    void release() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            auto& c = *core_;
            std::uint64_t oldest = c.tail > c.capacity() ? c.tail - c.capacity() : 0;
            for (std::uint64_t s = std::max(next_, oldest); s < c.tail; ++s) {
                auto& slot = c.slots[s % c.capacity()];
                if (slot.seq == s && slot.value && --slot.remaining == 0) slot.value.reset();
            }
            --c.subscribers;
            std::erase_if(c.wakers, [this](const auto& w) { return w.first == this; });
        }
        core_.reset();
    }

    std::shared_ptr<BroadcastCore<T>> core_;
    std::shared_ptr<BroadcastSleeper> sleeper_ = std::make_shared<BroadcastSleeper>();
    std::uint64_t next_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace lurvik
