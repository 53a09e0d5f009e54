/*
 * Finds title and working-folder reports in a terminal's output stream and turns their text into
 * usable values. The scanner takes raw bytes through a state machine kept in state_, code_ and
 * payload_, so a sequence may be split over several scan calls, provided they come in stream order
 * on the same scanner. Each finished sequence is appended as an OscUpdate whose text is not yet
 * tidied. title_from_osc and working_folder_from_osc are separate, stateless steps that clean that
 * text and answer nullopt when nothing usable is left.
 */
#include "osc_scanner.h"

#include <algorithm>
#include <cstring>

#include "utf8.h"

namespace lurvik {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;
constexpr std::size_t kMaxTitleChars = 36;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Control characters removed, then trimmed.
std::u32string clean(std::string_view text) {
    // Removal comes before trimming: a blank followed by a control character at the end would
    // otherwise survive the trim.
    std::u32string chars = utf8::decode_lossy(text);
    std::erase_if(chars, is_control);
    return std::u32string(utf8::trim(std::u32string_view(chars)));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the sign; a cut or malformed one is copied as it
        // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "100%" stays "100%".
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

OscUpdate OscTitleScanner::emit_for_code(char code, std::string_view payload) {
    return OscUpdate{code == '7' ? OscUpdate::Kind::WorkingFolder : OscUpdate::Kind::Title, utf8::lossy(payload)};
}

void OscTitleScanner::scan(std::span<const char> bytes, std::vector<OscUpdate>& out) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        if (state_ == State::Ground) {
            // Nearly all output is plain text: jump straight to the next escape.
            const void* esc = std::memchr(p, kEsc, static_cast<std::size_t>(end - p));
            if (!esc) return;
            p = static_cast<const char*>(esc) + 1;
            state_ = State::Escape;
            continue;
        }
        const char b = *p++;
        switch (state_) {
            case State::Ground:
                break;
            case State::Escape:
                // A repeated ESC stays in this state, so ESC ESC ] still opens a sequence.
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
                // Codes are one digit long: in "22;x" the second 2 arrives here in place of the
                // semicolon and ends the sequence.
                if (b == ';') {
                    payload_.clear();
                    state_ = State::Payload;
                } else {
                    state_ = State::Ground;
                }
                break;
            case State::Payload:
                if (b == kBel) {
                    out.push_back(emit_for_code(code_, payload_));
                    payload_.clear();
                    state_ = State::Ground;
                } else if (b == kEsc) {
                    // This may be the first half of the two-byte terminator ESC \, so the decision
                    // waits for the next byte, which may come in a later call.
                    state_ = State::PayloadEscape;
                } else if (payload_.size() >= kMaxPayload) {
                    // Terminators are tested first, so a payload of exactly kMaxPayload bytes is
                    // still reported when one follows. One more byte drops it whole, which bounds
                    // the memory an unterminated sequence can hold.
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
    std::u32string title = clean(text);
    if (title.empty()) return std::nullopt;
    if (title.size() <= kMaxTitleChars) return utf8::encode(title);
    // A long title is usually a path: keep its last piece when that fits.
    std::u32string_view view(title);
    std::u32string_view last;
    std::size_t start = 0;
    while (start <= view.size()) {
        std::size_t slash = view.find(U'/', start);
        std::size_t end = slash == std::u32string_view::npos ? view.size() : slash;
        // Empty pieces are skipped, so a trailing slash does not lose the name: the 41 characters
        // of "/home/ana/projects/lurvik/daemon/src/api/" give "api".
        if (end > start) last = view.substr(start, end - start);
        if (slash == std::u32string_view::npos) break;
        start = slash + 1;
    }
    if (!last.empty() && last.size() <= kMaxTitleChars) return utf8::encode(last);
    return utf8::encode(view.substr(0, kMaxTitleChars));
}

std::optional<std::string> working_folder_from_osc(std::string_view text) {
    std::string cleaned = utf8::encode(clean(text));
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
    // Decoding can yield bytes that are not UTF-8, such as %FF, so the text is made valid once
    // more.
    std::string folder = utf8::trim(utf8::lossy(percent_decode(path)));
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    return folder;
}

}  // namespace lurvik
