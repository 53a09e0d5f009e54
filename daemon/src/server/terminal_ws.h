#pragma once
// The terminal WebSocket session: the scrollback, the session's record (and its exit
// when it has ended), then live output and record changes, while the client types,
// resizes and probes.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "server/http/http_message.h"
#include "state/state.h"
#include "terminal/terminal.h"

namespace lurvik {

// Runs the session on an accepted WebSocket until it ends; the terminal session itself
// is left as it is.
// `attach` is taken over (and released) at the start.
boost::asio::awaitable<void> run_terminal_session(WsStream& ws, AppState state, std::string session_id,
                                                  std::shared_ptr<TerminalAttach> attach);

}  // namespace lurvik
