#include "server/terminal_ws.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <variant>

#include "protocol/terminal.h"
#include "server/http/request_readers.h"
#include "server/routes/routes.h"

namespace lurvik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace tf = proto::terminal;
using asio::awaitable;
using asio::use_awaitable;

namespace {

struct Session {
    WsStream& ws;
    AppState state;
    std::string id;
    TerminalAttach attach;
    asio::steady_timer wake;
    int pongs_owed = 0;  // Pings read but not answered yet
    bool ended = false;

    Session(WsStream& w, AppState s, std::string session_id, TerminalAttach a)
        : ws(w), state(std::move(s)), id(std::move(session_id)), attach(std::move(a)), wake(w.get_executor()) {}

    awaitable<bool> send_text(const std::string& text) {
        beast::error_code ec;
        ws.text(true);
        co_await ws.async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
        co_return !ec;
    }

    awaitable<bool> send_binary(std::string_view bytes) {
        beast::error_code ec;
        ws.binary(true);
        co_await ws.async_write(asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(use_awaitable, ec));
        co_return !ec;
    }


    // The scrollback, the record, and Exit when the shell has ended; false when the
    // socket must end.
    awaitable<bool> start_up() {
        if (!attach.scrollback.empty() && !co_await send_binary(attach.scrollback)) co_return false;
        attach.scrollback = std::string();
        const std::string meta = tf::write_server_frame(tf::server_frame::Meta{attach.info.clone()});
        if (!co_await send_text(meta)) co_return false;
        if (attach.info.exited) {
            // A broken connection shows at the next send or receive.
            const std::string exit = tf::write_server_frame(tf::server_frame::Exit{attach.info.exit_code});
            (void)co_await send_text(exit);
        }
        co_return true;
    }

    void end() {
        ended = true;
        wake.cancel();
    }

    void take_client_frame(bool text, const std::string& bytes) {
        if (!text) {
            (void)state.terminals->write_input(id, tf::input_bytes(std::string_view(bytes)));
            return;
        }
        auto frame = tf::read_client_frame(bytes);
        if (!frame) return;
        if (auto* input = std::get_if<tf::client_frame::Input>(&*frame)) {
            (void)state.terminals->write_input(id, tf::input_bytes(*input));
        } else if (auto* resize = std::get_if<tf::client_frame::Resize>(&*frame)) {
            // The new record comes back on the stream, to every socket of the session.
            (void)state.terminals->resize_session(id, resize->cols, resize->rows);
        } else {
            ++pongs_owed;
            wake.cancel();
        }
    }

    awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        while (!ended) {
            beast::error_code ec;
            buffer.clear();
            co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
            if (ec) break;
            take_client_frame(ws.got_text(), beast::buffers_to_string(buffer.data()));
        }
        end();
    }

    // Sends one stream event; false when the socket must end. (Frames are written into
    // named strings first: g++ 12 mishandles non-trivial temporaries inside co_await.)
    awaitable<bool> forward(TerminalStreamEvent& event) {
        if (auto* out = std::get_if<terminal_stream::Output>(&event)) co_return co_await send_binary(*out->bytes);
        std::string text;
        if (auto* meta = std::get_if<terminal_stream::Meta>(&event))
            text = tf::write_server_frame(tf::server_frame::Meta{std::move(meta->session)});
        else
            text = tf::write_server_frame(tf::server_frame::Exit{std::get<terminal_stream::Exited>(event).exit_code});
        co_return co_await send_text(text);
    }

    const std::string pong_text = tf::write_server_frame(tf::server_frame::Pong{});

    // At most this many stream events between two looks at owed Pongs.
    static constexpr int kBurst = 64;

    // Ends when the session's stream closes (after what it held), a send fails or the
    // reader has ended. True when the stream closed.
    awaitable<bool> write_loop() {
        auto& stream = attach.stream;
        while (!ended) {
            while (pongs_owed > 0 && !ended) {
                --pongs_owed;
                if (!co_await send_text(pong_text)) co_return false;
            }
            bool idle = true;
            for (int i = 0; i < kBurst && !ended && pongs_owed == 0; ++i) {
                auto item = stream.try_receive();
                if (std::holds_alternative<BroadcastEmpty>(item)) break;
                if (std::holds_alternative<BroadcastClosed>(item)) co_return true;
                idle = false;
                if (std::holds_alternative<BroadcastLagged>(item)) continue;  // lost without notice
                if (!co_await forward(std::get<TerminalStreamEvent>(item))) co_return false;
            }
            if (ended || !idle || pongs_owed > 0) continue;
            wake.expires_at(asio::steady_timer::time_point::max());
            // The waker runs on the sending thread and may outlive the session, so it holds
            // only a weak reference and merely posts to the socket's executor.
            bool ready = stream.ready_or_notify([weak = std::weak_ptr<WakeTarget>(wake_target)] {
                auto target = weak.lock();
                if (!target) return;
                asio::post(target->executor, [weak] {
                    if (auto t = weak.lock()) t->timer->cancel();
                });
            });
            if (ready) continue;
            beast::error_code ec;
            co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        co_return false;
    }

    awaitable<void> write_then_close() {
        bool stream_closed = co_await write_loop();
        beast::error_code ec;
        if (stream_closed && !ended) {
            // The session was closed: say goodbye properly (the reader takes the answer),
            // but do not wait long for a client that never answers.
            asio::steady_timer guard(ws.get_executor(), kCloseWait);
            guard.async_wait([weak = std::weak_ptr<WakeTarget>(wake_target)](beast::error_code wait_ec) {
                if (wait_ec) return;
                beast::error_code ignored;
                if (auto t = weak.lock()) beast::get_lowest_layer(*t->ws).socket().close(ignored);
            });
            const beast::websocket::close_reason reason(beast::websocket::close_code::going_away);
            co_await ws.async_close(reason, asio::redirect_error(use_awaitable, ec));
        }
        // Stop the reader too: close the connection underneath it.
        beast::get_lowest_layer(ws).socket().close(ec);
    }

    static constexpr std::chrono::seconds kCloseWait{5};

    // What callbacks from outside the socket's coroutines may touch; dropped when the
    // session ends, so callbacks that come later find nothing.
    struct WakeTarget {
        asio::any_io_executor executor;
        asio::steady_timer* timer;
        WsStream* ws;
    };
    std::shared_ptr<WakeTarget> wake_target = std::make_shared<WakeTarget>(WakeTarget{ws.get_executor(), &wake, &ws});
};

}  // namespace

awaitable<void> run_terminal_session(WsStream& ws, AppState state, std::string session_id,
                                     std::shared_ptr<TerminalAttach> attach) {
    Session s(ws, std::move(state), std::move(session_id), std::move(*attach));
    attach.reset();
    if (!co_await s.start_up()) co_return;
    using namespace asio::experimental::awaitable_operators;
    co_await (s.write_then_close() && s.read_loop());
    s.wake_target.reset();
}

namespace routes {

Response ws_terminal_upgrade(const AppState& state, Request& req) {
    if (auto refusal = websocket_upgrade_refusal(req)) return std::move(*refusal);
    if (!state.terminals) return not_built("ws_terminal_upgrade");
    std::string session_id(req.param("session_id"));
    auto attach = state.terminals->get_session_attach(session_id);
    if (!attach) return Response::error(attach.error());
    // The socket's function must be copyable; the stream it carries is not.
    auto snapshot = std::make_shared<TerminalAttach>(std::move(*attach));
    Response r = Response::empty(200);
    r.websocket = [state, session_id, snapshot](WsStream& ws) -> awaitable<void> {
        co_await run_terminal_session(ws, state, session_id, snapshot);
    };
    return r;
}

}  // namespace routes

}  // namespace lurvik
