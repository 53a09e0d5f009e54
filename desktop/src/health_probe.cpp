/*
 * Asks a daemon for its health with one hand-written HTTP/1.0 request over a non-blocking socket,
 * using poll for all waiting. A probe connects, sends, then reads until the peer closes, and each
 * of these stages turns the limit into a deadline of its own, so they can add up to about three
 * limits. The collected bytes go to a parser that needs no socket and can be called by itself.
 */
#include "health_probe.h"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/text_utf8.h"

namespace lurvik::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no timeout. The cast drops fractions, so
// 0.9 ms left becomes 0 and poll only checks once.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Closes the descriptor on every way out of the probe; -1 from a failed connect is held without
// being closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Tries the resolved addresses in order and returns the first connected descriptor, which the
// caller must close, or -1. The attempts share one deadline: with a limit of 1000 ms, a first
// address that fails after 300 ms leaves about 700 for the next.
int connect_within(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    for (addrinfo* ai = found; ai && connected < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::poll(&p, 1, remaining_ms(deadline)) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok)
            connected = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

bool send_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) != 1) return false;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default
        // end the process. A send may take only part of the bytes, so the loop drops that part and
        // waits again.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Until the peer closes, an error or the limit; what arrived counts in every case.
std::string read_within(int fd, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    std::string bytes;
    bytes.reserve(512);
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) != 1) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

std::optional<proto::HealthResp> health_from_reply(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    if (text.find("200 OK") == std::string::npos) return std::nullopt;
    std::size_t body_at;
    // Both the search and the cut use `text`, so the offset stays valid even if the conversion
    // changed lengths. A bare "\n\n" is tried only when there is no CRLF blank line.
    if (auto sep = text.find("\r\n\r\n"); sep != std::string::npos) {
        body_at = sep + 4;
    } else if (sep = text.find("\n\n"); sep != std::string::npos) {
        body_at = sep + 2;
    } else {
        return std::nullopt;
    }
    auto health = proto::from_json<proto::HealthResp>(trim_white_space(std::string_view(text).substr(body_at)));
    if (!health) return std::nullopt;
    return std::move(*health);
}

std::optional<proto::HealthResp> probe_host_health(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
    Socket socket(connect_within(host, port, limit));
    if (socket.fd() < 0) return std::nullopt;
    std::string request =
        fmt::format("GET /api/v1/health HTTP/1.0\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
    if (!send_within(socket.fd(), request, limit)) return std::nullopt;
    // A peer that answers but leaves the connection open costs the whole limit, yet its reply
    // still counts.
    return health_from_reply(read_within(socket.fd(), limit));
}

}  // namespace lurvik::desktop
