/*
 * Converts whole strings through iconv, with a descriptor opened and closed inside each call, so
 * calls share no state.
 */
#include "base/text_encoding.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

namespace lurvik {

bool names_utf8(const char* encoding) {
    return encoding == nullptr || ::strcasecmp(encoding, "utf-8") == 0 || ::strcasecmp(encoding, "utf8") == 0;
}

std::optional<std::string> reencode(std::string_view bytes, const char* from, const char* to) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes per input byte is a first guess; the extra 16 keep the buffer non-empty
    // for empty input, so the doubling below can grow it.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* at = out.data();
    std::size_t at_left = out.size();
    std::optional<std::string> result;
    for (;;) {
        const std::size_t n = ::iconv(cd, &in, &in_left, &at, &at_left);
        // The call without input writes the closing shift sequence that stateful encodings such as
        // ISO-2022-JP need.
        if (n != static_cast<std::size_t>(-1) &&
            ::iconv(cd, nullptr, nullptr, &at, &at_left) != static_cast<std::size_t>(-1)) {
            out.resize(out.size() - at_left);
            result = std::move(out);
            break;
        }
        // iconv has already moved `in` past what it converted, so a retry goes on from there. `at`
        // is computed anew because resizing may move the buffer.
        if (errno != E2BIG) break;
        const std::size_t used = out.size() - at_left;
        out.resize(out.size() * 2);
        at = out.data() + used;
        at_left = out.size() - used;
    }
    ::iconv_close(cd);
    return result;
}

}  // namespace lurvik
