#pragma once
// Small text helpers shared by the git and review engine: Unicode trimming, lossy
// UTF-8 decoding, SHA-256 in hexadecimal.

#include <string>
#include <string_view>

namespace lurvik::textutil {

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Unicode lower case for the letters paths realistically hold (ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic); other characters stay unchanged.
std::string to_lower(std::string_view s);

}  // namespace lurvik::textutil
