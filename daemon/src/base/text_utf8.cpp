/*
 * Validates, repairs, trims and lower-cases UTF-8 on top of one strict decoder. Each forward loop
 * advances by the length the decoder reports, which is at least 1 even for invalid input, so it
 * always ends. Invalid bytes are handled by each caller in its own way: validation fails, the
 * lossy copy replaces them, trimming stops at them and lower-casing copies them through. The only
 * shared state is a locale created on first use.
 */
#include "base/text_utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace lurvik {
namespace {

struct Decoded {
    char32_t cp = 0;
    std::size_t len = 1;  // bytes used; for an invalid sequence, the maximal invalid subpart
    bool valid = false;
};

// Well-formed sequences as in the Unicode standard's table of UTF-8 byte sequences.
Decoded decode(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
        cp = b0 & 0x0F;
    } else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xE1 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
    } else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
        cp = b0 & 0x07;
    } else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
        cp = b0 & 0x07;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
        cp = b0 & 0x07;
    } else return {0, 1, false};
    // On failure k is the number of bytes accepted so far, and the offending byte is left for the
    // next call. E2 82 41 fails at k = 2, so two bytes are used and 41 is decoded afresh as "A";
    // ED A0 80 fails at k = 1, which leaves A0 and 80 as two more errors.
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {0, k, false};
        std::uint8_t b = byte(i + k);
        std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return {0, k, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Picks the shortest form by value and does not check for surrogates or values above U+10FFFF.
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Start of the character that ends at `end` (exclusive).
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end > 0. It steps back over at most three continuation bytes, so in malformed text the
    // result need not start a character that reaches `end`; the caller has to check that.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Created once and kept for the life of the process. It is null when the system cannot provide
// C.UTF-8, and unicode_lower then leaves characters beyond ASCII as they are.
locale_t utf8_ctype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Decoded d = decode(bytes, i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Decoded d = decode(bytes, i);
        if (d.valid) out.append(bytes.substr(i, d.len));
        else out += "\xEF\xBF\xBD";
        i += d.len;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decode(text, begin);
        if (!d.valid || !is_white_space(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        Decoded d = decode(text, start);
        // The length test matters for stray continuation bytes: in "x", space, 80 the step back
        // lands on the space, whose one byte does not reach `end`, so the trim stops. It also
        // keeps `end` from moving below `begin`.
        if (!d.valid || start + d.len != end || !is_white_space(d.cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_ctype();
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode(text, i);
        if (!d.valid) {
            out.append(text.substr(i, d.len));
        } else if (d.cp < 0x80) {
            char c = static_cast<char>(d.cp);
            // ASCII is mapped by arithmetic, so it works without the locale.
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.cp), loc)) : d.cp;
            // The lower-case form can take a different number of bytes, so it is encoded anew
            // instead of written over the old one.
            append_utf8(out, lower);
        }
        i += d.len;
    }
    return out;
}

}  // namespace lurvik
