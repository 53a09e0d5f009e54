#pragma once
// UTF-8 helpers for file contents and listing paths.

#include <cstddef>
#include <string>
#include <string_view>

namespace lurvik {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart (the usual lossy decoding).
std::string utf8_lossy(std::string_view bytes);

// Unicode simple lower-casing of every character; invalid bytes pass through unchanged.
std::string unicode_lower(std::string_view utf8);

// Lengths of valid UTF-8 text in UTF-16 code units and in characters (scalar values).
std::size_t utf16_length(std::string_view utf8);
std::size_t char_count(std::string_view utf8);

// Text counts as text when no zero byte is in its first 8,192 bytes and it is valid UTF-8.
inline constexpr std::size_t kBinarySniffBytes = 8192;
bool looks_binary(std::string_view bytes);

}  // namespace lurvik
