#pragma once

#include <chrono>
#include <cstddef>

namespace lurvik {

// How long a request may wait for its repository's earlier requests before it is answered
// "busy" and dropped: a change the client no longer waits for is never made.
inline constexpr std::chrono::milliseconds kQueuedRequestWait{10000};

// What one client may hold: time limits on reading requests and writing answers, and a
// ceiling on open connections of which the last `loopback_reserve` only loopback peers get.
struct ServerLimits {
    // From a connection's first byte (or its opening) until a request's header is complete.
    std::chrono::milliseconds header{30000};
    // A kept-alive connection waiting for its next request.
    std::chrono::milliseconds idle{60000};
    // Reading a request's body, and writing an answer.
    std::chrono::milliseconds body{120000};
    std::chrono::milliseconds write{120000};
    std::size_t max_connections = 4096;
    std::size_t loopback_reserve = 64;
    // Threads for handlers that may block: at most this many (then 503 "busy"), each ending
    // after this long idle; one repository's requests hold at most `workspace_handlers` of them
    // (the rest wait in that repository's queue, at most `queued_wait`), and the requests of all
    // repositories leave `handler_reserve` of them to requests of no workspace.
    std::size_t max_handler_threads = 256;
    std::chrono::milliseconds handler_idle{30000};
    std::size_t workspace_handlers = 4;
    std::size_t handler_reserve = 32;
    std::chrono::milliseconds queued_wait = kQueuedRequestWait;
};

}  // namespace lurvik
