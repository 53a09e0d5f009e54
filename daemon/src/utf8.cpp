/*
 * Converts between UTF-8 bytes and UTF-32 code points, and trims, validates and repairs text on
 * top of that. decode_one does all the decoding: it moves the position past what it read and
 * reports through a flag whether that was well formed. decode_lossy keeps its replacements, while
 * is_valid stops at the first bad flag.
 */
#include "utf8.h"

namespace lurvik::utf8 {
namespace {

// Decodes one scalar value at `pos`; on an ill-formed sequence returns U+FFFD and advances
// past its maximal valid prefix (at least one byte).
char32_t decode_one(std::string_view s, std::size_t& pos, bool& ok) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    ok = true;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        ok = false;
        return 0xFFFD;
    }
    std::size_t i = 1;
    for (; i < len; ++i) {
        if (pos + i >= s.size()) break;
        unsigned char b = byte(pos + i);
        // Only the second byte has narrowed bounds. They shut out overlong forms, surrogates and
        // values above U+10FFFF, so cp needs no check afterwards.
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (i < len) {
        // Skips only the bytes that fitted, so the one that broke the sequence is decoded afresh.
        // i is at least 1, which keeps the callers' loops moving.
        pos += i;
        ok = false;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

}  // namespace

std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    bool ok;
    for (std::size_t pos = 0; pos < bytes.size();) out.push_back(decode_one(bytes, pos, ok));
    return out;
}

bool is_valid(std::string_view bytes) {
    bool ok;
    for (std::size_t pos = 0; pos < bytes.size();) {
        decode_one(bytes, pos, ok);
        // The flag decides, not the value, since U+FFFD can itself be validly encoded in the
        // input.
        if (!ok) return false;
    }
    return true;
}

std::string encode(std::u32string_view text) {
    std::string out;
    // Counts one byte for each code point, so text beyond ASCII can still make the string grow.
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string lossy(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    return encode(decode_lossy(bytes));
}

bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns a view into the caller's text, which must outlive it.
std::u32string_view trim(std::u32string_view text) {
    while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
    return text;
}

std::string trim(std::string_view text) {
    // Decoding is lossy, so ill-formed bytes inside the text also come back as U+FFFD, not just
    // the ends changed.
    std::u32string decoded = decode_lossy(text);
    return encode(trim(std::u32string_view(decoded)));
}

}  // namespace lurvik::utf8
