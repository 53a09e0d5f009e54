#pragma once
// The disk hash: lower-case hexadecimal SHA-256 of a file's exact bytes.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

std::string sha256_hex(std::string_view bytes);

// Hash of a file read in fixed-size pieces, so memory stays constant whatever its size; of the
// bytes it held when looked at, should it grow meanwhile.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// The same of an open file, from where it stands.
Result<std::string> sha256_fd_hex(int fd);

// Incremental form for callers that already stream bytes.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    std::string hex();  // finishes the hash

private:
    void* ctx_;
};

}  // namespace lurvik
