/*
 * Keeps two files in the data directory: the access token and the JSON record of the running
 * daemon. load_or_create_token makes the directory, takes its lock, reads the stored token and,
 * when none is usable, draws a new one and puts it in place by rename or hard link. read_token
 * shares that reader but takes no lock. verify_token compares strings alone and touches no file.
 */
#include "auth/auth.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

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

void ensure_private_permissions(const std::filesystem::path& file) { ::chmod(file.c_str(), 0600); }

namespace {

// The stored token when the file holds one long enough; nullopt when it is missing or too short.
Result<std::optional<std::string>> read_stored_token(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as present even when its target is
    // missing.
    if (::lstat(path.c_str(), &st) != 0) return std::optional<std::string>();
    auto text = read_whole_file(path);
    if (!text) return unexpected(text.error());
    // Bad bytes give an error, not nullopt, so load_or_create_token stops and leaves the file as
    // it is.
    if (!is_valid_utf8(*text)) return unexpected(DaemonError::internal("stream did not contain valid UTF-8"));
    auto token = trim_ascii_space(*text);
    // The length counts after trimming: 31 letters and a newline make 32 bytes on disk but still
    // give nullopt.
    if (token.size() < 32) return std::optional<std::string>();
    ensure_private_permissions(path);
    return std::optional<std::string>(std::string(token));
}

Result<std::string> new_token() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return unexpected(DaemonError::internal("failed drawing random bytes"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : raw) {
        // High half first: byte 0xa7 becomes a, then 7, so 32 bytes give 64 digits.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xf]);
    }
    return token;
}

// Holds an exclusive lock on the data directory while a token is chosen, so processes
// starting together (daemon, agent bridge, pairing summary) agree on one.
class DirectoryLock {
public:
    // flock belongs to the open file description, so two threads that each open the directory also
    // exclude each other. A signal can interrupt the wait, hence the retry on EINTR.
    explicit DirectoryLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

}  // namespace

// Folds a read error and an absent or short token into the same nullopt. A token that is accepted
// still has its file set to mode 0600.
std::optional<std::string> read_token(const std::filesystem::path& data_dir) {
    auto stored = read_stored_token(data_dir / kTokenFile);
    if (!stored) return std::nullopt;
    return *stored;
}

Result<std::string> load_or_create_token(const std::filesystem::path& data_dir) {
    if (auto made = create_private_directory(data_dir, {kTokenFile}); !made) return unexpected(made.error());
    auto path = data_dir / kTokenFile;
    // Taken before the read and held until return, so a process that waited here finds the token
    // the first one stored.
    DirectoryLock lock(data_dir);
    auto stored = read_stored_token(path);
    if (!stored) return unexpected(stored.error());
    if (*stored) return std::move(**stored);

    struct stat st {};
    // No usable token was found, so an existing name holds a short one. A hard link would fail on
    // it with EEXIST.
    const bool replacing = ::lstat(path.c_str(), &st) == 0;
    auto token = new_token();
    if (!token) return token;
    if (replacing) {
        auto written = write_file_atomically(path, *token + "\n", 0600, true);
        if (!written) return unexpected(written.error());
        ensure_private_permissions(path);
        return token;
    }
    // A new file is linked into place, which fails when another writer got there first
    // (even one that does not take the lock): then the winner's token is the token.
    auto temp = path;
    // Appended to the file name, as in auth.token.new-4711, so it stays in the same directory; a
    // hard link cannot cross file systems. The unlink clears a leftover of the same name.
    temp += fmt::format(".new-{}", ::getpid());
    ::unlink(temp.c_str());
    if (auto written = write_file_atomically(temp, *token + "\n", 0600, true); !written)
        return unexpected(written.error());
    // errno is saved at once because the unlink that follows may overwrite it.
    const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked == 0) return token;
    if (linked != EEXIST) return unexpected(DaemonError::from_errno(linked));
    auto winner = read_stored_token(path);
    if (!winner) return unexpected(winner.error());
    if (!*winner) return unexpected(DaemonError::conflict("auth.token was replaced by a token too short to use"));
    return std::move(**winner);
}

VoidResult verify_token(std::string_view expected, std::optional<std::string_view> presented) {
    if (!presented) return unexpected(DaemonError::unauthorized("missing authentication token"));
    if (presented->size() != expected.size())
        return unexpected(DaemonError::unauthorized("invalid authentication token"));
    // Each differing bit stays set in acc: a against b leaves 0x03. The loop has no early exit,
    // and volatile keeps the compiler from adding one.
    volatile unsigned char acc = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        acc = acc | static_cast<unsigned char>(expected[i] ^ (*presented)[i]);
    if (acc != 0) return unexpected(DaemonError::unauthorized("invalid authentication token"));
    return Ok{};
}

VoidResult write_daemon_info(const std::filesystem::path& data_dir, const DaemonInfoFile& info) {
    return write_file_atomically(data_dir / kDaemonInfoFile, proto::to_json_pretty(info), 0666);
}

void remove_daemon_info(const std::filesystem::path& data_dir) { ::unlink((data_dir / kDaemonInfoFile).c_str()); }

std::optional<RecordedDaemonAddress> read_recorded_daemon_address(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / kDaemonInfoFile);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto doc = proto::parse_json(*text);
    if (!doc || doc->kind != proto::JsonNode::Kind::Object) return std::nullopt;
    // A member written twice counts with its last value, as in a general JSON object.
    auto last = [&](std::string_view key) -> const proto::JsonNode* {
        const proto::JsonNode* found = nullptr;
        // The scan runs to the end: ports 1 and then 2 give 2.
        for (const auto& m : doc->members)
            if (m.key == key) found = &m.value;
        return found;
    };
    // An integer member within [low, high].
    auto integer = [&](std::string_view key, long long low, long long high) -> std::optional<long long> {
        const auto* node = last(key);
        if (!node || node->kind != proto::JsonNode::Kind::Number || !node->integral) return std::nullopt;
        // stoll throws when the digits exceed long long; that counts as no value.
        try {
            long long v = std::stoll(node->text);
            if (v < low || v > high) return std::nullopt;
            return v;
        } catch (...) {
            return std::nullopt;
        }
    };
    auto port = integer("port", 1, 65535);
    if (!port) return std::nullopt;
    RecordedDaemonAddress address;
    address.port = static_cast<std::uint16_t>(*port);
    if (const auto* bind = last("bind"); bind && bind->kind == proto::JsonNode::Kind::String) address.bind = bind->text;
    // A pid of 0 or above 4294967295 is left unset without giving up the port.
    if (auto pid = integer("pid", 1, 0xFFFFFFFFLL)) address.pid = static_cast<std::uint32_t>(*pid);
    return address;
}

std::uint16_t recorded_daemon_port(const std::filesystem::path& data_dir) {
    auto address = read_recorded_daemon_address(data_dir);
    // 0 can mean none because the reader accepts no port below 1.
    return address ? address->port : 0;
}

}  // namespace lurvik
