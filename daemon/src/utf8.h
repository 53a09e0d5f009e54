#pragma once
// UTF-8 helpers for text that comes from outside as raw bytes (terminal output, paths,
// environment values): lossy decoding like the rest of the system shows such text.

#include <string>
#include <string_view>

namespace lurvik::utf8 {

// Every ill-formed sequence becomes U+FFFD (one per maximal ill-formed part).
std::u32string decode_lossy(std::string_view bytes);
std::string encode(std::u32string_view text);
std::string lossy(std::string_view bytes);
bool is_valid(std::string_view bytes);

// Unicode White_Space.
bool is_whitespace(char32_t c);
std::u32string_view trim(std::u32string_view text);
// For valid UTF-8 input.
std::string trim(std::string_view text);

}  // namespace lurvik::utf8
