#pragma once
// UTF-8 text helpers for values that come from the operating system (paths,
// environment variables, program output), which are bytes and not always valid text.

#include <filesystem>
#include <string>
#include <string_view>

namespace lurvik {

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// A path as text, invalid bytes replaced.
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// Removes Unicode White_Space characters from both ends. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Lower-cases every character (simple case mapping of the C.UTF-8 locale).
// Expects valid UTF-8.
std::string unicode_lower(std::string_view text);

}  // namespace lurvik
