#include "server/connection_presence.h"

#include <poll.h>

#include <cerrno>

namespace lurvik {

bool peer_still_connected(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return true;  // nothing known: the request is still wanted
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace lurvik
