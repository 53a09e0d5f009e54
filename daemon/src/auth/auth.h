#pragma once
// The access token (auth.token) and the description of the serving daemon (daemon.json).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "error/error.h"
#include "protocol/json_record.h"

namespace lurvik {

inline constexpr const char* kTokenFile = "auth.token";
inline constexpr const char* kDaemonInfoFile = "daemon.json";

// The stored token (trimmed, at least 32 bytes) or a new one of 64 hex digits, written
// owner-only from the first byte on.
Result<std::string> load_or_create_token(const std::filesystem::path& data_dir);

// The stored token when the file is readable and holds one of at least 32 bytes (trimmed);
// never creates one. For programs that reach the daemon from outside (the desktop).
std::optional<std::string> read_token(const std::filesystem::path& data_dir);

// Sets mode 0600; failures are ignored.
void ensure_private_permissions(const std::filesystem::path& file);

// Constant-time comparison for tokens of equal length.
VoidResult verify_token(std::string_view expected, std::optional<std::string_view> presented);

struct DaemonInfoFile {
    std::uint32_t pid = 0;
    std::string bind;
    std::uint16_t port = 0;
    std::string version;
    std::string network_mode;
    std::int64_t started_at_ms = 0;
};

// Written through a temporary file and a rename, so readers never see a partial file.
VoidResult write_daemon_info(const std::filesystem::path& data_dir, const DaemonInfoFile& info);
void remove_daemon_info(const std::filesystem::path& data_dir);

// The address daemon.json records: its port when the file is readable UTF-8 JSON and the
// port is an integer in 1..65535 (else nothing at all), its bind when that is a string, and
// its pid when that is a positive 32-bit integer.
struct RecordedDaemonAddress {
    std::optional<std::string> bind;
    std::uint16_t port = 0;
    std::optional<std::uint32_t> pid;
};
std::optional<RecordedDaemonAddress> read_recorded_daemon_address(const std::filesystem::path& data_dir);

// The port daemon.json records when it is readable and the port lies in 1..65535, else 0.
std::uint16_t recorded_daemon_port(const std::filesystem::path& data_dir);

}  // namespace lurvik

template <>
struct lurvik::proto::RecordTraits<lurvik::DaemonInfoFile> {
    static constexpr std::string_view name = "DaemonInfoFile";
    static constexpr auto fields = std::tuple{
        field("pid", &DaemonInfoFile::pid),
        field("bind", &DaemonInfoFile::bind),
        field("port", &DaemonInfoFile::port),
        field("version", &DaemonInfoFile::version),
        field("network_mode", &DaemonInfoFile::network_mode),
        field("started_at_ms", &DaemonInfoFile::started_at_ms),
    };
};
