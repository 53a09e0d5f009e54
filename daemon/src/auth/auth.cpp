#include "auth/auth.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "protocol/json_node.h"

namespace lurvik {

namespace {

std::string_view trim_ascii_space(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void ensure_private_permissions(const std::filesystem::path& file) {
    ::chmod(file.c_str(), 0600);
}

Result<std::string> load_or_create_token(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    auto path = data_dir / kTokenFile;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        auto text = read_whole_file(path);
        if (!text) return unexpected(text.error());
        if (!is_valid_utf8(*text)) return unexpected(DaemonError::internal("stream did not contain valid UTF-8"));
        auto token = trim_ascii_space(*text);
        if (token.size() >= 32) {
            ensure_private_permissions(path);
            return std::string(token);
        }
    }
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return unexpected(DaemonError::internal("failed drawing random bytes"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : raw) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xf]);
    }
    auto written = write_file_atomically(path, token + "\n", 0600, true);
    if (!written) return unexpected(written.error());
    ensure_private_permissions(path);
    return token;
}

VoidResult verify_token(std::string_view expected, std::optional<std::string_view> presented) {
    if (!presented) return unexpected(DaemonError::unauthorized("missing authentication token"));
    if (presented->size() != expected.size()) return unexpected(DaemonError::unauthorized("invalid authentication token"));
    volatile unsigned char acc = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        acc = acc | static_cast<unsigned char>(expected[i] ^ (*presented)[i]);
    if (acc != 0) return unexpected(DaemonError::unauthorized("invalid authentication token"));
    return Ok{};
}

VoidResult write_daemon_info(const std::filesystem::path& data_dir, const DaemonInfoFile& info) {
    return write_file_atomically(data_dir / kDaemonInfoFile, proto::to_json_pretty(info), 0666);
}

void remove_daemon_info(const std::filesystem::path& data_dir) {
    ::unlink((data_dir / kDaemonInfoFile).c_str());
}

std::optional<RecordedDaemonAddress> read_recorded_daemon_address(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / kDaemonInfoFile);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto doc = proto::parse_json(*text);
    if (!doc || doc->kind != proto::JsonNode::Kind::Object) return std::nullopt;
    // A member written twice counts with its last value, as in a general JSON object.
    auto last = [&](std::string_view key) -> const proto::JsonNode* {
        const proto::JsonNode* found = nullptr;
        for (const auto& m : doc->members)
            if (m.key == key) found = &m.value;
        return found;
    };
    const auto* port = last("port");
    if (!port || port->kind != proto::JsonNode::Kind::Number || !port->integral) return std::nullopt;
    long long v = 0;
    try {
        v = std::stoll(port->text);
    } catch (...) {
        return std::nullopt;
    }
    if (v < 1 || v > 65535) return std::nullopt;
    RecordedDaemonAddress address;
    address.port = static_cast<std::uint16_t>(v);
    if (const auto* bind = last("bind"); bind && bind->kind == proto::JsonNode::Kind::String) address.bind = bind->text;
    return address;
}

std::uint16_t recorded_daemon_port(const std::filesystem::path& data_dir) {
    auto address = read_recorded_daemon_address(data_dir);
    return address ? address->port : 0;
}

}  // namespace lurvik
