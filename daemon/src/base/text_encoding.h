#pragma once
// Text between UTF-8 and the encodings git lets a repository declare for its commits
// (i18n.commitEncoding), through iconv, by the names git passes it.

#include <optional>
#include <string>
#include <string_view>

namespace lurvik {

// Whether git takes `encoding` for UTF-8 (none named is UTF-8 too).
bool names_utf8(const char* encoding);

// `bytes` from the encoding `from` into `to`; none when iconv knows either not, or the bytes are
// not in `from` or cannot be written in `to`.
std::optional<std::string> reencode(std::string_view bytes, const char* from, const char* to);

}  // namespace lurvik
