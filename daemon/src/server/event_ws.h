#pragma once
// The event WebSocket session: a greeting, then every bus envelope that passes the
// session's workspace filter, each sent at most once.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <set>

#include "server/http/http_message.h"
#include "state/event_bus.h"
#include "state/state.h"

namespace lurvik {

// The Hello envelope: numbered after the last emitted envelope, to this client only.
Envelope make_greeting(const EventBus& bus, const WallClock& clock);

// The sequence numbers one session has sent. Numbers that can no longer come back (well
// below everything the history and the live stream still hold) are forgotten, so a long
// session's memory stays bounded.
class DeliveredSet {
public:
    // False when `seq` was recorded before.
    bool record(std::uint64_t seq, const EventBus& bus);
    std::size_t size() const { return seqs_.size(); }

    static constexpr std::size_t kPruneAbove = 4096;
    static constexpr std::uint64_t kMargin = 1024;

private:
    std::set<std::uint64_t> seqs_;
};

// Runs the session on an accepted WebSocket until it ends.
boost::asio::awaitable<void> run_event_session(WsStream& ws, AppState state);

}  // namespace lurvik
