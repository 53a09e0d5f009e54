#pragma once
// Who owns a TCP socket of this machine, as the kernel's socket table says (sock_diag).
// The tunnels use it to learn which user opened a connection they accepted.

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace lurvik::desktop {

// The owner of the TCP socket whose own address is `own` and whose peer is `peer` (IPv4
// or IPv6, in this network namespace); none when the kernel knows no such socket.
std::optional<uid_t> tcp_socket_owner(const sockaddr* own, const sockaddr* peer);

}  // namespace lurvik::desktop
