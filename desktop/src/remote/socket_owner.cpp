/*
 * Asks the kernel over a netlink sock_diag socket which user owns one TCP socket. The two
 * addresses are copied into a request that names exactly that socket, the request is sent, and the
 * first message of the single reply decides the answer. Every failure on the way, from a null
 * address to a refused request, ends in nullopt, so a caller cannot tell "no such socket" from
 * "could not ask".
 */
#include "remote/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace lurvik::desktop {

namespace {

// Closes the netlink socket on each of the early returns. Copying is deleted because two owners
// would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies the address and port of `address` into the socket identifier's fields.
bool copy_address(const sockaddr* address, int family, __be16& port, __be32 (&words)[4]) {
    // Checked before the cast, so an address is never read as the wrong family. As the peer is
    // checked against the own address's family, a mixed pair fails here.
    if (address == nullptr || address->sa_family != family) return false;
    if (family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        port = v4->sin_port;
        // IPv4 fills only the first of the four words; the others keep the zeros of the
        // value-initialised request.
        std::memcpy(&words[0], &v4->sin_addr, sizeof v4->sin_addr);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        port = v6->sin6_port;
        std::memcpy(words, &v6->sin6_addr, sizeof v6->sin6_addr);
    }
    return true;
}

}  // namespace

std::optional<uid_t> tcp_socket_owner(const sockaddr* own, const sockaddr* peer) {
    if (own == nullptr || (own->sa_family != AF_INET && own->sa_family != AF_INET6)) return std::nullopt;
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket the identifier names.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<__u8>(own->sa_family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the socket's state does not narrow the lookup.
    request.body.idiag_states = ~0u;
    // No cookie is known, and this value tells the kernel to match by addresses and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!copy_address(own, own->sa_family, request.body.id.idiag_sport, request.body.id.idiag_src) ||
        !copy_address(peer, own->sa_family, request.body.id.idiag_dport, request.body.id.idiag_dst))
        return std::nullopt;

    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) return std::nullopt;
    // The port id stays zero, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    // Aligned because the buffer is read through nlmsghdr pointers.
    alignas(nlmsghdr) std::array<char, 8192> reply;
    ssize_t got;
    do got = ::recv(diag.get(), reply.data(), reply.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    auto left = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        // An error message means no such socket (ENOENT) or a refused request.
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
        // Makes sure the message is long enough to hold the whole structure before its uid is
        // read.
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace lurvik::desktop
