#pragma once
// The event bus: numbers every server event, keeps the last 2000 in a history and
// broadcasts each to every live receiver. A receiver holds at most 512 envelopes it has
// not taken; one that falls further behind loses the oldest and is told how many.
// Emitting never waits for receivers.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "os/wall_clock.h"
#include "protocol/events.h"

namespace lurvik {

using Envelope = proto::events::ServerEventEnvelope;
using EnvelopePtr = std::shared_ptr<const Envelope>;

inline constexpr std::size_t kBroadcastCapacity = 512;
inline constexpr std::size_t kHistoryCapacity = 2000;

// A live subscription to the bus: try_receive() takes the next envelope, or tells of a
// gap (BroadcastLagged), of nothing yet (BroadcastEmpty); ready_or_notify() arranges a
// wake-up without blocking a thread.
using EventReceiver = BroadcastSubscription<EnvelopePtr>;

class EventBus {
public:
    // Envelopes are stamped with `clock`.
    explicit EventBus(std::shared_ptr<const WallClock> clock);

    // Numbers, stamps, records and broadcasts the event.
    EnvelopePtr emit(std::optional<std::string> workspace_id, proto::events::ServerEvent event);

    // A live receiver, then (when `since` is given) the history's envelopes numbered above it.
    std::pair<EventReceiver, std::vector<EnvelopePtr>> subscribe(std::optional<std::uint64_t> since);
    // A live receiver without backlog.
    EventReceiver receiver();

    // The number the next emission gets.
    std::uint64_t next_seq() const { return next_seq_.load(); }
    // The number of the earliest appended envelope still in the history (next_seq when empty).
    std::uint64_t history_floor() const;
    std::size_t history_size() const;
    // Wakers waiting for the next emission (one at most per receiver).
    std::size_t waiting_wakers() const { return live_.waiting_wakers(); }

private:
    std::shared_ptr<const WallClock> clock_;
    BroadcastSender<EnvelopePtr> live_{kBroadcastCapacity};
    std::atomic<std::uint64_t> next_seq_{1};
    mutable std::mutex history_mutex_;
    std::deque<EnvelopePtr> history_;
};

// The editor context last reported by the front end.
class ActiveContextSlot {
public:
    // Stored contexts are stamped with `clock`.
    explicit ActiveContextSlot(std::shared_ptr<const WallClock> clock) : clock_(std::move(clock)) {}
    std::optional<proto::events::ActiveEditorContext> get() const;
    void set(proto::events::ActiveEditorContext context);

private:
    std::shared_ptr<const WallClock> clock_;
    mutable std::mutex mutex_;
    std::optional<proto::events::ActiveEditorContext> context_;
};

}  // namespace lurvik
