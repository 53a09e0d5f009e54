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

constexpr std::string_view kListen = "0A";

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
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &*word, 4);
        return out;
    }
    if (hex.size() != 32) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        auto word = hex32(hex.substr(i * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(out.data() + i * 4, &*word, 4);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> literal_address(std::string_view text) {
    std::array<std::uint8_t, 16> out{};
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

std::vector<ListeningSocket> parse_listening_sockets(std::string_view text) {
    std::vector<ListeningSocket> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const auto f = fields_of(line);
        if (f.size() < 10 || f[3] != kListen) continue;
        const auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        auto address = kernel_address(f[1].substr(0, colon));
        auto port = hex32(f[1].substr(colon + 1));
        std::uint64_t inode = 0;
        auto [end, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
        if (!address || !port || *port > 0xffff || ec != std::errc() || end != f[9].data() + f[9].size()) continue;
        out.push_back({*address, static_cast<std::uint16_t>(*port), inode});
    }
    return out;
}

std::vector<ListeningSocket> ProcSocketTable::listening_tcp_sockets() const {
    std::vector<ListeningSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (auto text = read_whole_file(table)) {
            auto some = parse_listening_sockets(*text);
            out.insert(out.end(), some.begin(), some.end());
        }
    }
    return out;
}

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
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link.substr(0, kSocket.size()) != kSocket || link.back() != ']') continue;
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
    for (const auto& s : table.listening_tcp_sockets())
        if (s.port == port && (s.address == *wanted || is_wildcard(s.address))) taking.push_back(s.inode);
    if (taking.empty()) return false;
    const auto held = table.socket_inodes_of(pid);
    return std::all_of(taking.begin(), taking.end(),
                       [&](std::uint64_t inode) { return std::find(held.begin(), held.end(), inode) != held.end(); });
}

}  // namespace lurvik
