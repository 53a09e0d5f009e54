#include "server/event_ws.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>
#include <variant>

#include "protocol/root.h"
#include "server/http/request_readers.h"
#include "server/routes/routes.h"

namespace lurvik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ev = proto::events;
using asio::awaitable;
using asio::use_awaitable;

Envelope make_greeting(const EventBus& bus) {
    auto last = [&] {
        auto n = bus.next_seq();
        return n > 0 ? n - 1 : 0;
    };
    Envelope hello;
    hello.seq = last();
    hello.timestamp_ms = now_ms();
    hello.event = ev::server_event::Hello{last(), std::string(proto::kDaemonVersion)};
    return hello;
}

bool DeliveredSet::record(std::uint64_t seq, const EventBus& bus) {
    if (!seqs_.insert(seq).second) return false;
    if (seqs_.size() > kPruneAbove) {
        std::uint64_t floor = bus.history_floor();
        if (floor > kMargin) seqs_.erase(seqs_.begin(), seqs_.lower_bound(floor - kMargin));
    }
    return true;
}

namespace {

struct Session {
    WsStream& ws;
    AppState state;
    EventBus& bus;
    asio::steady_timer wake;
    EventReceiver live;
    std::optional<std::string> filter;
    DeliveredSet delivered;
    // What the client asked for and was not answered yet. A client that sends without
    // reading costs a number, not a queue: only the latest Subscribe counts, and Pings are
    // owed greetings.
    std::optional<ev::client_ws::Subscribe> subscribe;
    std::uint64_t greetings_owed = 0;
    bool ended = false;

    bool asked() const { return subscribe || greetings_owed > 0; }

    Session(WsStream& w, AppState s)
        : ws(w), state(std::move(s)), bus(*state.event_bus), wake(w.get_executor()) {}

    awaitable<bool> send(const std::string& text) {
        beast::error_code ec;
        ws.text(true);
        co_await ws.async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
        co_return !ec;
    }

    awaitable<bool> deliver(const Envelope& env) {
        if (filter && env.workspace_id && *env.workspace_id != *filter) co_return true;
        if (!delivered.record(env.seq, bus)) co_return true;
        co_return co_await send(env.serialize());
    }

    void end() {
        ended = true;
        wake.cancel();
    }

    awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        while (!ended) {
            beast::error_code ec;
            buffer.clear();
            co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
            if (ec) break;
            if (!ws.got_text()) continue;
            auto msg = ev::deserialize_client_ws_message(beast::buffers_to_string(buffer.data()));
            if (!msg) continue;
            if (auto* report = std::get_if<ev::client_ws::ReportActiveContext>(&*msg)) {
                state.set_active_context(std::move(report->context));
                continue;
            }
            if (auto* sub = std::get_if<ev::client_ws::Subscribe>(&*msg)) subscribe = std::move(*sub);
            else ++greetings_owed;
            wake.cancel();
        }
        end();
    }

    // At most this many live envelopes between two looks at the client's commands.
    static constexpr int kBurst = 64;

    awaitable<void> write_loop() {
        while (!ended) {
            while (asked() && !ended) {
                if (subscribe) {
                    auto sub = std::move(*subscribe);
                    subscribe.reset();
                    filter = sub.workspace_id;
                    auto [rx, backlog] = bus.subscribe(sub.since_seq);
                    live = std::move(rx);
                    for (const auto& env : backlog) {
                        if (!co_await deliver(*env)) co_return end();
                    }
                } else {
                    --greetings_owed;
                    if (!co_await send(make_greeting(bus).serialize())) co_return end();
                }
            }
            bool idle = true;
            for (int i = 0; i < kBurst && !ended; ++i) {
                auto item = live.try_recv();
                if (item.status == EventReceiver::Status::Empty) break;
                idle = false;
                if (item.status == EventReceiver::Status::Lagged) continue;
                if (!co_await deliver(*item.envelope)) co_return end();
                if (asked()) break;
            }
            if (ended || !idle || asked()) continue;
            wake.expires_at(asio::steady_timer::time_point::max());
            // The bus may keep this callback after the session (and even the io_context)
            // has gone, so it holds nothing but a weak reference.
            live.notify_when_ready([weak = std::weak_ptr<WakeTarget>(wake_target)] {
                auto target = weak.lock();
                if (!target) return;
                // Runs on the session's strand, where the session is also destroyed.
                asio::post(target->executor, [weak] {
                    if (auto t = weak.lock()) t->timer->cancel();
                });
            });
            beast::error_code ec;
            co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }

    awaitable<void> write_then_close() {
        co_await write_loop();
        // Stop the reader too: close the connection underneath it.
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().close(ec);
    }

    // What an emitter needs to wake the session; dropped when the session ends, so
    // wake-ups that come later find nothing.
    struct WakeTarget {
        asio::any_io_executor executor;
        asio::steady_timer* timer;
    };
    std::shared_ptr<WakeTarget> wake_target = std::make_shared<WakeTarget>(WakeTarget{ws.get_executor(), &wake});
};

}  // namespace

awaitable<void> run_event_session(WsStream& ws, AppState state) {
    if (!state.event_bus) co_return;
    Session s(ws, std::move(state));
    // The receiver is taken before the greeting's number is read, so every event numbered
    // after the greeting reaches the client, even one emitted while the greeting is sent.
    s.live = s.bus.receiver();
    if (!co_await s.send(make_greeting(s.bus).serialize())) co_return;
    using namespace asio::experimental::awaitable_operators;
    co_await (s.write_then_close() && s.read_loop());
    s.wake_target.reset();
}

namespace routes {

Response ws_upgrade(const AppState& state, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    Response r = Response::empty(200);
    r.websocket = [state](WsStream& ws) -> awaitable<void> { co_await run_event_session(ws, state); };
    return r;
}

}  // namespace routes

}  // namespace lurvik
