/*
 * Runs one client's event session: sends a greeting, then passes on envelopes from the event bus
 * until the session ends. Client frames send nothing themselves; they only change session state
 * and wake the writer, and answer_one later turns that state into a replay or a greeting. Replayed
 * and live envelopes both go through deliver, which applies the workspace filter and drops numbers
 * already sent.
 */
#include "server/event_ws.h"

#include <optional>
#include <variant>

#include "protocol/root.h"
#include "server/ws_session.h"

namespace lurvik {

namespace ev = proto::events;
using boost::asio::awaitable;

Envelope make_greeting(const EventBus& bus, const WallClock& clock) {
    auto last = [&] {
        // next_seq is one past the last emitted number, so five emissions give 6 and a greeting
        // numbered 5. The check for 0 keeps the unsigned subtraction from wrapping.
        auto n = bus.next_seq();
        return n > 0 ? n - 1 : 0;
    };
    Envelope hello;
    hello.seq = last();
    hello.timestamp_ms = clock.now_ms();
    hello.event = ev::server_event::Hello{last(), std::string(proto::kDaemonVersion)};
    return hello;
}

bool DeliveredSet::record(std::uint64_t seq, const EventBus& bus) {
    if (!seqs_.insert(seq).second) return false;
    if (seqs_.size() > kPruneAbove) {
        std::uint64_t floor = bus.history_floor();
        // With a floor of 6000, numbers below 4976 are dropped. A floor of 1024 or less removes
        // nothing, as the subtraction would reach zero or wrap.
        if (floor > kMargin) seqs_.erase(seqs_.begin(), seqs_.lower_bound(floor - kMargin));
    }
    return true;
}

namespace {

class EventSession final : public WsSession<EnvelopePtr> {
public:
    // bus_ refers into state_, so state_ must stay declared before it; the bus pointer must not be
    // null, which run_event_session checks first.
    EventSession(WsStream& ws, AppState state) : WsSession(ws), state_(std::move(state)), bus_(*state_.event_bus) {}

private:
    awaitable<bool> start_up() override {
        // The receiver is taken before the greeting's number is read, so every event
        // numbered after the greeting reaches the client, even one emitted while the
        // greeting is sent.
        stream_ = bus_.receiver();
        co_return co_await send_text(make_greeting(bus_, *state_.os->wall_clock).serialize());
    }

    void take_client_frame(bool text, const std::string& bytes) override {
        if (!text) return;
        auto msg = ev::deserialize_client_ws_message(bytes);
        if (!msg) return;
        if (auto* report = std::get_if<ev::client_ws::ReportActiveContext>(&*msg)) {
            state_.set_active_context(std::move(report->context));
            return;
        }
        if (auto* sub = std::get_if<ev::client_ws::Subscribe>(&*msg)) subscribe_ = std::move(*sub);
        else ++greetings_owed_;
        wake_writer();
    }

    bool owes_answers() const override { return subscribe_ || greetings_owed_ > 0; }

    awaitable<bool> answer_one() override {
        if (subscribe_) {
            auto sub = std::move(*subscribe_);
            subscribe_.reset();
            filter_ = sub.workspace_id;
            // The backlog can overlap what the previous receiver already delivered; delivered_
            // filters out the repeats.
            auto [rx, backlog] = bus_.subscribe(sub.since_seq);
            stream_ = std::move(rx);
            for (const auto& env : backlog) {
                if (!co_await deliver(*env)) co_return false;
            }
            co_return true;
        }
        --greetings_owed_;
        co_return co_await send_text(make_greeting(bus_, *state_.os->wall_clock).serialize());
    }

    awaitable<bool> forward(EnvelopePtr& env) override { co_return co_await deliver(*env); }

    awaitable<bool> deliver(const Envelope& env) {
        // The filter comes before the record, so a skipped envelope stays unrecorded and a later
        // Subscribe for its workspace can still replay it. Envelopes without a workspace pass
        // every filter.
        if (filter_ && env.workspace_id && *env.workspace_id != *filter_) co_return true;
        if (!delivered_.record(env.seq, bus_)) co_return true;
        co_return co_await send_text(env.serialize());
    }

    AppState state_;
    EventBus& bus_;
    std::optional<std::string> filter_;
    DeliveredSet delivered_;
    // What the client asked for and was not answered yet. A client that sends without
    // reading costs a number, not a queue: only the latest Subscribe counts, and Pings are
    // owed greetings.
    std::optional<ev::client_ws::Subscribe> subscribe_;
    std::uint64_t greetings_owed_ = 0;
};

}  // namespace

awaitable<void> run_event_session(WsStream& ws, AppState state) {
    if (!state.event_bus) co_return;
    EventSession session(ws, std::move(state));
    co_await session.run();
}

}  // namespace lurvik
