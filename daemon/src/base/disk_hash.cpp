#include "base/disk_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace lurvik {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

Result<std::string> sha256_fd_hex(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return unexpected(DaemonError::from_errno(errno));
    // What the look saw, and no more: a file that grows while it is read is hashed as it was
    // then (its growth is a change of its own), never followed without end.
    auto left = static_cast<std::uint64_t>(st.st_size);
    Sha256 h;
    std::array<char, 64 * 1024> buf;
    while (left > 0) {
        const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(DaemonError::from_errno(errno));
        }
        if (n == 0) break;
        left -= static_cast<std::uint64_t>(n);
        h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return h.hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    // Only a regular file is opened (a device may act on an open), and without blocking: a
    // FIFO put in its place meanwhile must not hang the caller.
    struct stat kind;
    if (::stat(path.c_str(), &kind) != 0) return unexpected(DaemonError::from_errno(errno));
    if (!S_ISREG(kind.st_mode)) return unexpected(DaemonError::from_errno(EINVAL));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(DaemonError::from_errno(EINVAL));
    }
    auto hash = sha256_fd_hex(fd);
    ::close(fd);
    return hash;
}

}  // namespace lurvik
