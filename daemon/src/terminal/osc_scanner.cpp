/*
 * Picks title and folder sequences out of raw terminal output and turns their payloads into a
 * short title or an absolute path. The scanner carries its state, code and partial payload from
 * one call to the next, so the reads of a terminal must reach one scanner in order. An update
 * holds the payload merely made valid UTF-8; title_from_osc and working_folder_from_osc clean it
 * afterwards and may reject it.
 */
#include "terminal/osc_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/percent_decoding.h"
#include "base/text_utf8.h"

namespace lurvik {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;
constexpr std::size_t kMaxTitleChars = 36;

// Takes a decoded character, not a byte: 0x85 is a control as U+0085, but an ordinary continuation
// byte inside a longer character.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Walking valid UTF-8 (the lossy conversion has run first).
std::size_t char_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// `len` must be what char_length gave for the byte at `pos`. The bytes C3 A9 give (0x03 << 6) |
// 0x29 = U+00E9.
char32_t char_at(std::string_view s, std::size_t pos, std::size_t len) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += char_length(static_cast<unsigned char>(s[i]))) ++n;
    return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) i += char_length(static_cast<unsigned char>(s[i]));
    return s.substr(0, i);
}

// Control characters removed, then trimmed.
std::string clean(std::string_view raw) {
    // Converted first because char_length and char_at trust the lead byte and check nothing.
    const std::string text = lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = char_length(static_cast<unsigned char>(text[i]));
        if (!is_control(char_at(text, i, len))) out.append(text, i, len);
        i += len;
    }
    // Trimmed last, since removing a control character can leave white space at an edge.
    return std::string(trim_white_space(out));
}

}  // namespace

OscUpdate OscTitleScanner::emit_for_code(char code, std::string_view payload) {
    return OscUpdate{code == '7' ? OscUpdate::Kind::WorkingFolder : OscUpdate::Kind::Title, lossy_utf8(payload)};
}

void OscTitleScanner::scan(std::span<const char> bytes, std::vector<OscUpdate>& out) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        if (state_ == State::Ground) {
            // Nearly all output is plain text: jump straight to the next escape.
            const void* esc = std::memchr(p, kEsc, static_cast<std::size_t>(end - p));
            // Nothing to keep for the next read: the state is still Ground.
            if (!esc) return;
            p = static_cast<const char*>(esc) + 1;
            state_ = State::Escape;
            continue;
        }
        const char b = *p++;
        switch (state_) {
            case State::Ground: break;
            case State::Escape:
                // A second ESC stays in this state, so ESC ESC ] still opens a sequence.
                if (b == ']') state_ = State::Bracket;
                else if (b != kEsc) state_ = State::Ground;
                break;
            case State::Bracket:
                if (b == '0' || b == '2' || b == '7') {
                    code_ = b;
                    state_ = State::Code;
                } else {
                    state_ = State::Ground;
                }
                break;
            case State::Code:
                // Only a one-digit code gets through: "22;" ends here at its second 2.
                if (b == ';') {
                    payload_.clear();
                    state_ = State::Payload;
                } else {
                    state_ = State::Ground;
                }
                break;
            case State::Payload:
                // Both terminators are tested before the limit, so a payload of exactly 512 bytes
                // can still end; a 513th byte drops it, and the rest is read as plain output.
                if (b == kBel) {
                    out.push_back(emit_for_code(code_, payload_));
                    payload_.clear();
                    state_ = State::Ground;
                } else if (b == kEsc) {
                    state_ = State::PayloadEscape;
                } else if (payload_.size() >= kMaxPayload) {
                    payload_.clear();
                    state_ = State::Ground;
                } else {
                    payload_ += b;
                }
                break;
            case State::PayloadEscape:
                if (b == '\\') out.push_back(emit_for_code(code_, payload_));
                payload_.clear();
                state_ = State::Ground;
                break;
        }
    }
}

std::optional<std::string> title_from_osc(std::string_view text) {
    const std::string title = clean(text);
    if (title.empty()) return std::nullopt;
    if (char_count(title) <= kMaxTitleChars) return title;
    // A long title is usually a path: keep its last piece when that fits.
    std::string_view view(title);
    std::string_view last;
    // Empty pieces are passed over, so a trailing slash does not hide the last name: "a/b/" gives
    // "b".
    for (std::size_t start = 0;;) {
        std::size_t slash = view.find('/', start);
        std::size_t end = slash == std::string_view::npos ? view.size() : slash;
        if (end > start) last = view.substr(start, end - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!last.empty() && char_count(last) <= kMaxTitleChars) return std::string(last);
    // The last piece is too long as well, so the whole title is cut, from its start and between
    // characters.
    return std::string(first_chars(view, kMaxTitleChars));
}

std::optional<std::string> working_folder_from_osc(std::string_view text) {
    const std::string cleaned = clean(text);
    std::string_view s(cleaned);
    std::string_view path;
    if (s.size() > 6 && s.starts_with("file://")) {
        std::size_t slash = s.find('/', 7);
        if (slash == std::string_view::npos) return std::nullopt;
        path = s.substr(slash);
    } else if (s.starts_with('/')) {
        path = s;
    } else {
        return std::nullopt;
    }
    // Decoding can produce bytes that are not UTF-8, hence the second conversion.
    const std::string decoded = lossy_utf8(percent_decode(path));
    std::string folder(trim_white_space(decoded));
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    return folder;
}

}  // namespace lurvik
