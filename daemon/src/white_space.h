#pragma once
// Trimming of Unicode white space (the White_Space property) from UTF-8 text.

#include <string_view>

namespace lurvik {

// `s` without the White_Space characters at both ends; invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view s);

}  // namespace lurvik
