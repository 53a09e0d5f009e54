#pragma once
// Measures of file text: the binary test, and lengths in the units a browser's strings use.

#include <cstddef>
#include <string_view>

namespace lurvik {

// Content counts as text when no zero byte is in its first 8,192 bytes and it is valid UTF-8.
inline constexpr std::size_t kBinarySniffBytes = 8192;
bool looks_binary(std::string_view bytes);

// Validation with an ASCII fast path, for whole file contents.
bool is_valid_utf8_fast(std::string_view bytes);

// Lengths of valid UTF-8 text in UTF-16 code units and in characters (scalar values).
std::size_t utf16_length(std::string_view utf8);
std::size_t char_count(std::string_view utf8);

}  // namespace lurvik
