#pragma once
// The skeleton both WebSocket sessions (events and terminals) share: a reader that hands
// every client frame to the session, and a writer that first answers what the client is
// owed, then forwards a broadcast stream in bursts, and sleeps on a timer the stream's
// sender wakes without blocking a thread. When the stream ends the socket is closed with
// a proper goodbye; when either side ends, the other is stopped.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/broadcast.h"
#include "server/http/http_message.h"

namespace lurvik {

template <class Event>
class WsSession {
public:
    explicit WsSession(WsStream& ws) : ws_(ws), wake_(ws.get_executor()) {}
    virtual ~WsSession() = default;
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    // Sends what a new client gets first, then runs reader and writer until both end.
    boost::asio::awaitable<void> run() {
        if (co_await start_up()) {
            using namespace boost::asio::experimental::awaitable_operators;
            co_await (write_then_close() && read_loop());
        }
        wake_target_.reset();
    }

    // At most this many stream events between two looks at what the client is owed.
    static constexpr int kBurst = 64;
    // How long a closing handshake may wait for the client's answer.
    static constexpr std::chrono::seconds kCloseWait{5};

protected:
    // What the client gets before anything else; false when the socket must end.
    virtual boost::asio::awaitable<bool> start_up() = 0;
    // One frame the client sent. Runs on the socket's executor, between the writer's steps.
    virtual void take_client_frame(bool text, const std::string& bytes) = 0;
    // Whether the client waits for answers (to commands, to pings) the writer owes it.
    virtual bool owes_answers() const = 0;
    // Sends one owed answer; false when the socket must end.
    virtual boost::asio::awaitable<bool> answer_one() = 0;
    // Sends one stream event; false when the socket must end.
    virtual boost::asio::awaitable<bool> forward(Event& event) = 0;

    boost::asio::awaitable<bool> send_text(const std::string& text) {
        boost::beast::error_code ec;
        ws_.text(true);
        co_await ws_.async_write(boost::asio::buffer(text),
                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return !ec;
    }

    boost::asio::awaitable<bool> send_binary(std::string_view bytes) {
        boost::beast::error_code ec;
        ws_.binary(true);
        co_await ws_.async_write(boost::asio::buffer(bytes.data(), bytes.size()),
                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return !ec;
    }

    // Makes the writer look again (after a client frame left something owed).
    void wake_writer() { wake_.cancel(); }

    // The stream the writer forwards; a session may replace it.
    BroadcastSubscription<Event> stream_;

private:
    void end() {
        ended_ = true;
        wake_.cancel();
    }

    boost::asio::awaitable<void> read_loop() {
        boost::beast::flat_buffer buffer;
        while (!ended_) {
            boost::beast::error_code ec;
            buffer.clear();
            co_await ws_.async_read(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) break;
            take_client_frame(ws_.got_text(), boost::beast::buffers_to_string(buffer.data()));
        }
        end();
    }

    // Ends when the stream closes (after what it held), a send fails or the reader has
    // ended. True when the stream closed.
    boost::asio::awaitable<bool> write_loop() {
        while (!ended_) {
            while (owes_answers() && !ended_) {
                if (!co_await answer_one()) co_return false;
            }
            bool idle = true;
            for (int i = 0; i < kBurst && !ended_ && !owes_answers(); ++i) {
                auto item = stream_.try_receive();
                if (std::holds_alternative<BroadcastEmpty>(item)) break;
                if (std::holds_alternative<BroadcastClosed>(item)) co_return true;
                idle = false;
                if (std::holds_alternative<BroadcastLagged>(item)) continue;  // lost without notice
                if (!co_await forward(std::get<Event>(item))) co_return false;
            }
            if (ended_ || !idle || owes_answers()) continue;
            wake_.expires_at(boost::asio::steady_timer::time_point::max());
            // The waker runs on the sending thread and may outlive the session, so it holds
            // only a weak reference and merely posts to the socket's executor, where the
            // session is also destroyed.
            bool ready = stream_.ready_or_notify([weak = std::weak_ptr<WakeTarget>(wake_target_)] {
                auto target = weak.lock();
                if (!target) return;
                boost::asio::post(target->executor, [weak] {
                    if (auto t = weak.lock()) t->timer->cancel();
                });
            });
            if (ready) continue;
            boost::beast::error_code ec;
            co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        co_return false;
    }

    boost::asio::awaitable<void> write_then_close() {
        bool stream_closed = co_await write_loop();
        boost::beast::error_code ec;
        if (stream_closed && !ended_) {
            // The stream ended: say goodbye properly (the reader takes the answer), but do
            // not wait long for a client that never answers.
            boost::asio::steady_timer guard(ws_.get_executor(), kCloseWait);
            guard.async_wait([weak = std::weak_ptr<WakeTarget>(wake_target_)](boost::beast::error_code wait_ec) {
                if (wait_ec) return;
                boost::beast::error_code ignored;
                if (auto t = weak.lock()) boost::beast::get_lowest_layer(*t->ws).socket().close(ignored);
            });
            const boost::beast::websocket::close_reason reason(boost::beast::websocket::close_code::going_away);
            co_await ws_.async_close(reason, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        // Stop the reader too: close the connection underneath it.
        boost::beast::get_lowest_layer(ws_).socket().close(ec);
    }

    // What callbacks from outside the socket's coroutines may touch; dropped when the
    // session ends, so callbacks that come later find nothing.
    struct WakeTarget {
        boost::asio::any_io_executor executor;
        boost::asio::steady_timer* timer;
        WsStream* ws;
    };

    WsStream& ws_;
    boost::asio::steady_timer wake_;
    bool ended_ = false;
    std::shared_ptr<WakeTarget> wake_target_ =
        std::make_shared<WakeTarget>(WakeTarget{ws_.get_executor(), &wake_, &ws_});
};

}  // namespace lurvik
