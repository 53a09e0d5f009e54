/*
 * Serves one terminal over one WebSocket. The constructor splits the attach into the live event
 * stream, which the base class takes over, and the scrollback and record, which start_up sends
 * first. After that, forward turns stream events into frames, while client frames go to the
 * terminal manager under the session's id. Pings are the exception: they are counted on reading
 * and paid back one Pong at a time through owes_answers and answer_one.
 */
#include "server/terminal_ws.h"

#include <variant>

#include "protocol/terminal.h"
#include "server/ws_session.h"

namespace lurvik {

namespace tf = proto::terminal;
using boost::asio::awaitable;

namespace {

class TerminalSession final : public WsSession<TerminalStreamEvent> {
public:
    TerminalSession(WsStream& ws, std::shared_ptr<TerminalManager> terminals, std::string session_id,
                    TerminalAttach attach)
        : WsSession(ws), terminals_(std::move(terminals)), id_(std::move(session_id)), attach_(std::move(attach)) {
        stream_ = std::move(attach_.stream);
    }

private:
    // The scrollback, the record, and Exit when the shell has ended.
    awaitable<bool> start_up() override {
        // An empty scrollback sends no frame, so the client's first frame is then the Meta text.
        if (!attach_.scrollback.empty() && !co_await send_binary(attach_.scrollback)) co_return false;
        attach_.scrollback = std::string();
        const std::string meta = tf::write_server_frame(tf::server_frame::Meta{attach_.info.clone()});
        if (!co_await send_text(meta)) co_return false;
        if (attach_.info.exited) {
            // A broken connection shows at the next send or receive.
            const std::string exit = tf::write_server_frame(tf::server_frame::Exit{attach_.info.exit_code});
            (void)co_await send_text(exit);
        }
        // An exited shell still counts as a successful start, so the socket stays open and Pings
        // are still answered.
        co_return true;
    }

    void take_client_frame(bool text, const std::string& bytes) override {
        // A binary frame is raw keyboard input as a whole, with no JSON around it.
        if (!text) {
            (void)terminals_->write_input(id_, tf::input_bytes(std::string_view(bytes)));
            return;
        }
        auto frame = tf::read_client_frame(bytes);
        // Text that does not parse is dropped without a reply, and the connection goes on.
        if (!frame) return;
        if (auto* input = std::get_if<tf::client_frame::Input>(&*frame)) {
            (void)terminals_->write_input(id_, tf::input_bytes(*input));
        } else if (auto* resize = std::get_if<tf::client_frame::Resize>(&*frame)) {
            // The new record comes back on the stream, to every socket of the session.
            (void)terminals_->resize_session(id_, resize->cols, resize->rows);
        } else {
            // This method is not a coroutine and cannot await a send, so it records the debt and
            // wakes the writer. Three quick Pings make the count 3 and so yield three Pongs.
            ++pongs_owed_;
            wake_writer();
        }
    }

    bool owes_answers() const override { return pongs_owed_ > 0; }

    // Call this while owes_answers() is true, or the count drops below zero. The decrement comes
    // before the send suspends, so a Ping read meanwhile adds to a count that is already settled.
    awaitable<bool> answer_one() override {
        --pongs_owed_;
        co_return co_await send_text(pong_text_);
    }

    // (Frames are written into named strings first: g++ 12 mishandles non-trivial
    // temporaries inside co_await.)
    awaitable<bool> forward(TerminalStreamEvent& event) override {
        if (auto* out = std::get_if<terminal_stream::Output>(&event)) co_return co_await send_binary(*out->bytes);
        std::string text;
        // The record is moved out of the event, so the event must not be read again after this.
        if (auto* meta = std::get_if<terminal_stream::Meta>(&event))
            text = tf::write_server_frame(tf::server_frame::Meta{std::move(meta->session)});
        else text = tf::write_server_frame(tf::server_frame::Exit{std::get<terminal_stream::Exited>(event).exit_code});
        co_return co_await send_text(text);
    }

    std::shared_ptr<TerminalManager> terminals_;
    std::string id_;
    TerminalAttach attach_;
    int pongs_owed_ = 0;  // Pings read but not answered yet
    const std::string pong_text_ = tf::write_server_frame(tf::server_frame::Pong{});
};

}  // namespace

awaitable<void> run_terminal_session(WsStream& ws, AppState state, std::string session_id,
                                     std::shared_ptr<TerminalAttach> attach) {
    TerminalSession session(ws, std::move(state.terminals), std::move(session_id), std::move(*attach));
    // The contents now belong to `session`; without this the emptied holder would stay referenced
    // until run() ends.
    attach.reset();
    co_await session.run();
}

}  // namespace lurvik
