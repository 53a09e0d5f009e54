/*
 * Finds out who holds a TCP port by turning the text of the kernel's socket tables into records
 * and matching socket inodes against a process's open descriptors. Both public parsers filter what
 * parse_table yields, and ProcSocketTable feeds them the two tables joined into one text.
 * Addresses from the tables and from callers are brought to the same 16 bytes, so comparing arrays
 * decides a match. The real table keeps nothing between calls, so two calls may see different
 * states.
 */
#include "os/socket_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "base/file_io.h"

namespace lurvik {

namespace {

// The state column is compared as text, so this must match the kernel's two upper-case hex digits;
// 0A is TCP's listening state.
constexpr std::string_view kListen = "0A";

// Takes the text as a number only if every character is a hex digit: "7G" stops before its end,
// and empty or overflowing text sets ec, so each gives none.
std::optional<std::uint32_t> hex32(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The kernel prints each 32-bit word of the address as it lies in memory ("%08X"), so
// copying the word back gives the address bytes in network order on any machine.
std::optional<std::array<std::uint8_t, 16>> kernel_address(std::string_view hex) {
    std::array<std::uint8_t, 16> out{};
    if (hex.size() == 8) {
        auto word = hex32(hex);
        if (!word) return std::nullopt;
        // The ::ffff: prefix puts IPv4 in the form literal_address builds. On a little-endian
        // machine "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &*word, 4);
        return out;
    }
    if (hex.size() != 32) return std::nullopt;
    // Each group of 8 digits is converted on its own, because the byte order is per word and not
    // across the whole address.
    for (std::size_t i = 0; i < 4; ++i) {
        auto word = hex32(hex.substr(i * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(out.data() + i * 4, &*word, 4);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> literal_address(std::string_view text) {
    std::array<std::uint8_t, 16> out{};
    // inet_pton needs a terminated string, which a string_view does not promise. It resolves no
    // names, so "localhost" ends as none.
    const std::string s(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        return out;
    }
    return std::nullopt;
}

// Both forms are needed, since the IPv4 wildcard carries the ffff prefix and so is not all zeros.
bool is_wildcard(const std::array<std::uint8_t, 16>& a) {
    static constexpr std::array<std::uint8_t, 16> kAny6{};
    static constexpr std::array<std::uint8_t, 16> kAny4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    return a == kAny6 || a == kAny4;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

namespace {

struct TableLine {
    std::array<std::uint8_t, 16> local{};
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remote_port = 0;
    bool listening = false;
    std::uint64_t inode = 0;
};

std::optional<std::pair<std::array<std::uint8_t, 16>, std::uint16_t>> kernel_end(std::string_view field) {
    const auto colon = field.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address = kernel_address(field.substr(0, colon));
    auto port = hex32(field.substr(colon + 1));
    // The port is a plain number, unlike the address: "1CFC" is 7420. The range check comes before
    // the cast, which would silently cut a larger value to 16 bits.
    if (!address || !port || *port > 0xffff) return std::nullopt;
    return std::pair{*address, static_cast<std::uint16_t>(*port)};
}

// Each readable line of a table; the head and unreadable lines are skipped.
std::vector<TableLine> parse_table(std::string_view text) {
    std::vector<TableLine> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // The last line may lack a newline. Without the npos case, nl + 1 would wrap to 0 and the
        // loop would see the same text forever.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const auto f = fields_of(line);
        // Field 9 is the inode, so ten fields are the least that can be indexed. The head line has
        // enough words to pass here and is dropped below, as "local_address" has no colon.
        if (f.size() < 10) continue;
        auto local = kernel_end(f[1]);
        auto remote = kernel_end(f[2]);
        std::uint64_t inode = 0;
        auto [end, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
        if (!local || !remote || ec != std::errc() || end != f[9].data() + f[9].size()) continue;
        out.push_back({local->first, local->second, remote->first, remote->second, f[3] == kListen, inode});
    }
    return out;
}

// A table that cannot be read adds nothing, so failure looks the same as having no sockets. The
// added newline keeps the tables' lines apart; the blank line it may leave has no fields and is
// skipped.
std::string both_tables() {
    std::string text;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (auto some = read_whole_file(table)) text += *some + "\n";
    return text;
}

}  // namespace

std::vector<ListeningSocket> parse_listening_sockets(std::string_view text) {
    std::vector<ListeningSocket> out;
    for (const auto& l : parse_table(text))
        if (l.listening) out.push_back({l.local, l.local_port, l.inode});
    return out;
}

std::vector<ConnectedSocket> parse_connected_sockets(std::string_view text) {
    std::vector<ConnectedSocket> out;
    for (const auto& l : parse_table(text))
        if (!l.listening && l.remote_port != 0)
            out.push_back({l.local, l.local_port, l.remote, l.remote_port, l.inode});
    return out;
}

std::vector<ListeningSocket> ProcSocketTable::listening_tcp_sockets() const {
    return parse_listening_sockets(both_tables());
}

std::vector<ConnectedSocket> ProcSocketTable::connected_tcp_sockets() const {
    return parse_connected_sockets(both_tables());
}

// Each entry of the fd folder is a link, and a socket's link reads like "socket:[4711]". The inode
// in it is the key that ties a descriptor to a table line.
std::vector<std::uint64_t> ProcSocketTable::socket_inodes_of(std::int64_t pid) const {
    std::vector<std::uint64_t> out;
    if (pid <= 0) return out;
    const std::string dir = fmt::format("/proc/{}/fd", pid);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    constexpr std::string_view kSocket = "socket:[";
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // A descriptor may be closed between listing and reading it, and "." entries aside, such
        // an entry is simply passed over. This also keeps link non-empty for back() below.
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link.substr(0, kSocket.size()) != kSocket || link.back() != ']') continue;
        // The checks above ensure at least 9 characters, so the length cannot wrap:
        // "socket:[4711]" has 13, and 13 - 8 - 1 leaves the 4 digits.
        const std::string_view digits = link.substr(kSocket.size(), link.size() - kSocket.size() - 1);
        std::uint64_t inode = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (ec == std::errc() && end == digits.data() + digits.size()) out.push_back(inode);
    }
    ::closedir(d);
    return out;
}

bool process_owns_listener(const SocketTable& table, std::int64_t pid, std::string_view address, std::uint16_t port) {
    const auto wanted = literal_address(address);
    if (!wanted || pid <= 0) return false;
    std::vector<std::uint64_t> taking;
    // Wildcard listeners of either family count, because an IPv6 one may take IPv4 connections
    // too.
    for (const auto& s : table.listening_tcp_sockets())
        if (s.port == port && (s.address == *wanted || is_wildcard(s.address))) taking.push_back(s.inode);
    // all_of is true for an empty range, so without this a port nobody listens on would count as
    // owned.
    if (taking.empty()) return false;
    const auto held = table.socket_inodes_of(pid);
    // One match is not enough: if another process holds one of these listeners, a connection might
    // reach it instead.
    return std::all_of(taking.begin(), taking.end(),
                       [&](std::uint64_t inode) { return std::find(held.begin(), held.end(), inode) != held.end(); });
}

std::optional<std::uint64_t> peer_socket_inode(const SocketTable& table, std::string_view local_address,
                                               std::uint16_t local_port, std::string_view remote_address,
                                               std::uint16_t remote_port) {
    const auto local = literal_address(local_address);
    const auto remote = literal_address(remote_address);
    if (!local || !remote) return std::nullopt;
    // The ends are compared crosswise. For a connection from port 50000 to 7420, the socket sought
    // has local port 7420 and remote port 50000; on loopback the caller's own socket is in the
    // table too, and this order passes it by.
    for (const auto& s : table.connected_tcp_sockets())
        if (s.local == *remote && s.local_port == remote_port && s.remote == *local && s.remote_port == local_port)
            return s.inode;
    return std::nullopt;
}

}  // namespace lurvik
