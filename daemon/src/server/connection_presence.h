#pragma once
// Whether the peer of a connection still waits for an answer, asked without reading: a
// client that closed its end (or reset the connection) has given up on its request, even
// though what it sent before may still wait to be read.

namespace lurvik {

// False once the peer has closed its sending side or the connection is reset; true while it is
// open, whatever it sent. A peer that only shuts its sending side also counts as gone, as
// proxies take it.
bool peer_still_connected(int socket);

}  // namespace lurvik
