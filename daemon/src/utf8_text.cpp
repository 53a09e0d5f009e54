/*
 * Validates, repairs, lower-cases and measures UTF-8 held as raw bytes. The scanning functions ask
 * valid_sequence_length about the current position and step by its result; on 0 they stop, put
 * U+FFFD in place or copy one byte. The two counting functions skip that check and go by byte
 * patterns alone, so their results hold only for valid input. Apart from a locale handle made once
 * for lower-casing, nothing is kept between calls.
 */
#include "utf8_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

namespace lurvik {

namespace {

// Length of the valid sequence starting at s[i], or 0 when it is not valid (lead byte and
// second-byte ranges as in the Unicode table of well-formed sequences).
std::size_t valid_sequence_length(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t len;
    // Only the second byte has narrower limits: after E0 or F0 a low one would be an overlong
    // form, after ED a high one a surrogate (ED A0 80 would be U+D800), and after F4 a value above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The bound is tested before the byte is read, so a sequence cut off by the end of the input
    // counts as invalid.
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return 0;
    return len;
}

// Bytes of the maximal invalid subpart at s[i] (at least 1).
std::size_t invalid_subpart_length(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char c = s[i];
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t len;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    // The lead byte counts by itself, and later bytes join only while they could still continue
    // it: E2 82 41 gives 2, but E0 80 gives 1 and the 80 is then judged on its own.
    std::size_t k = 1;
    if (i + k < n && s[i + k] >= lo && s[i + k] <= hi) {
        ++k;
        while (k < len && i + k < n && (s[i + k] & 0xC0) == 0x80) ++k;
    }
    return k;
}

// Does not check for surrogates or the upper limit. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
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

// `len` must come from valid_sequence_length for the same bytes; the masks drop the marker bits
// without checking them.
char32_t decode(const unsigned char* s, std::size_t len) {
    switch (len) {
        case 1: return s[0];
        case 2: return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        case 3: return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        default: return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    }
}

// Made on first use, kept for the life of the process and shared by all threads.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // A byte outside ASCII has its top bit set, so one mask tests all eight. On a hit a
            // single sequence is checked below, then the next eight bytes are tried.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = valid_sequence_length(s, n, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + 8);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = valid_sequence_length(s, n, i);
        if (len) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // At least 1, so the loop moves on. A lone FF grows from one byte to three, which is
            // why the output can outgrow the input.
            i += invalid_subpart_length(s, n, i);
        }
    }
    return out;
}

std::string unicode_lower(std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            const char c = static_cast<char>(s[i]);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++i;
            continue;
        }
        const std::size_t len = valid_sequence_length(s, n, i);
        if (len == 0) {
            out += static_cast<char>(s[i]);
            ++i;
            continue;
        }
        const char32_t cp = decode(s + i, len);
        // The lower-case form may take fewer or more bytes than the original, so offsets into the
        // input do not carry over to the result.
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale())));
        i += len;
    }
    return out;
}

// For "a" followed by U+1F600 (F0 9F 98 80) this adds 1 for the letter and 2 for F0, giving 3.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) units += 1;  // every lead byte starts one unit
        if (c >= 0xF0) units += 1;           // four-byte sequences need a surrogate pair
    }
    return units;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char ch : utf8)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    return count;
}

bool looks_binary(std::string_view bytes) {
    // Only the zero-byte search stops at the window; validity is checked over the whole input. As
    // a zero byte is valid UTF-8, one past the window does not make the input binary.
    const std::size_t window = bytes.size() < kBinarySniffBytes ? bytes.size() : kBinarySniffBytes;
    if (std::memchr(bytes.data(), 0, window) != nullptr) return true;
    return !is_valid_utf8(bytes);
}

}  // namespace lurvik
