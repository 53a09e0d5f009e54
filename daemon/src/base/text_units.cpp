/*
 * Classifies and measures bytes in single forward passes without allocating. The binary test looks
 * for a zero byte near the start, then validates the whole content; the two length functions only
 * look at lead bytes, so they count correctly only on text that is already valid.
 */
#include "base/text_units.h"

#include <cstdint>
#include <cstring>

namespace lurvik {

namespace {

// Length of the well-formed sequence at s[i], 0 when there is none.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t len;
    // The second byte's range is narrowed for four lead bytes: E0 and F0 would otherwise admit
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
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
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

bool is_valid_utf8_fast(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // No high bit set in any of the eight bytes means all are ASCII. The copy through
            // memcpy allows any alignment of s + i.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = sequence_length(s, n, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool looks_binary(std::string_view bytes) {
    const std::size_t window = bytes.size() < kBinarySniffBytes ? bytes.size() : kBinarySniffBytes;
    if (window && std::memchr(bytes.data(), 0, window) != nullptr) return true;
    return !is_valid_utf8_fast(bytes);
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) units += 1;  // every lead byte starts one unit
        // For "a" followed by U+1F600 (F0 9F 98 80) the sum is 1 + 2 = 3 units, while char_count
        // gives 2.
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

}  // namespace lurvik
