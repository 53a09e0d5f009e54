/*
 * Parses JSON text into a tree of JsonNode values and reports the first error with its line and
 * column. parse_json makes a Parser over the text; run reads one value and then demands that only
 * white space follows. The parse functions advance one shared position, pos_, and return false on
 * failure, which callers pass straight up, so error_ keeps the first fault. Before most failures
 * the offending byte is consumed, which makes the reported column point at it. Numbers stay as
 * text, and duplicate object keys are kept for later code to judge.
 */
#include "protocol/json_node.h"

#include <fmt/format.h>

namespace lurvik::proto {

// A linear search that returns the first member with this key, even if the key occurs again, or
// nullptr. The pointer leads into this node and is lost when members changes.
const JsonNode* JsonNode::find(std::string_view key) const {
    for (const auto& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

std::string JsonSyntaxError::to_string() const { return fmt::format("{} at line {} column {}", message, line, column); }

void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
    if (offset > text.size()) offset = text.size();
    line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    column = offset - line_start;
}

namespace {

// Bounds the recursion of parse_value, and with it the stack that nested input can use. The
// outermost value has depth 0, so 128 nested arrays or objects pass and the 129th opening bracket
// fails.
constexpr int kMaxDepth = 128;

class Parser {
public:
    // Keeps a view, not a copy, so the text has to outlive the call of run. The nodes hold their
    // own strings.
    explicit Parser(std::string_view text) : s_(text) {}

    Expected<JsonNode, JsonSyntaxError> run() {
        JsonNode root;
        skip_space();
        if (!parse_value(root, 0)) return unexpected(error_);
        skip_space();
        // Anything but white space after the value is an error. Stepping over the first surplus
        // byte makes the column point at it.
        if (pos_ < s_.size()) {
            ++pos_;
            fail("trailing characters");
            return unexpected(error_);
        }
        return root;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    JsonSyntaxError error_;

    // Returns false so that callers can write "return fail(...)". The position comes from pos_, so
    // callers adjust pos_ first; the scan for line and column runs only here, on failure.
    bool fail(std::string_view message) {
        error_.message = std::string(message);
        line_column(s_, pos_, error_.line, error_.column);
        return false;
    }

    bool fail_too_deep() {
        // A flag beside the message, so that callers can tell this case apart without comparing
        // texts.
        error_.too_deep = true;
        return fail("recursion limit exceeded");
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool at_end() const { return pos_ >= s_.size(); }

    // Starts at the first letter of the word, which the caller has looked at but not consumed.
    // "nul" fails as end of input, "nulx" at the x. For "nullx" the word itself matches, and the
    // caller then trips over the x.
    bool literal(std::string_view word) {
        for (char c : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (s_[pos_] != c) {
                ++pos_;
                return fail("expected ident");
            }
            ++pos_;
        }
        return true;
    }

    // Expects white space to be skipped already, since a space would end in the default case as
    // "expected value". On failure out may be partly filled; run then returns the error and drops
    // the tree.
    bool parse_value(JsonNode& out, int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        char c = s_[pos_];
        switch (c) {
            case 'n':
                out.kind = JsonNode::Kind::Null;
                if (!literal("null")) return false;
                break;
            case 't':
                out.kind = JsonNode::Kind::Bool;
                out.boolean = true;
                if (!literal("true")) return false;
                break;
            case 'f':
                out.kind = JsonNode::Kind::Bool;
                out.boolean = false;
                if (!literal("false")) return false;
                break;
            case '"':
                out.kind = JsonNode::Kind::String;
                ++pos_;
                if (!parse_string_body(out.text)) return false;
                break;
            case '[':
                // Checked before the bracket is consumed and before the recursive call, so the
                // limit holds for arrays and objects mixed.
                if (depth >= kMaxDepth) return fail_too_deep();
                ++pos_;
                if (!parse_array(out, depth + 1)) return false;
                break;
            case '{':
                if (depth >= kMaxDepth) return fail_too_deep();
                ++pos_;
                if (!parse_object(out, depth + 1)) return false;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    if (!parse_number(out)) return false;
                    break;
                }
                ++pos_;
                return fail("expected value");
        }
        // The offset just past the value, so later code can relate a node to its place in the
        // text.
        out.end = static_cast<std::uint32_t>(pos_);
        return true;
    }

    // Checks the JSON number grammar and stores the digits unchanged without converting them, so a
    // number too large for some type passes here and loses no digits. The caller guarantees that a
    // digit or a minus sign stands at pos_.
    bool parse_number(JsonNode& out) {
        std::size_t start = pos_;
        bool integral = true;
        if (s_[pos_] == '-') ++pos_;
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[pos_] == '0') {
            ++pos_;
            // JSON allows no leading zeros: "01" fails at the 1, while "0", "-0" and "0.5" pass.
            if (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                ++pos_;
                return fail("invalid number");
            }
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        } else {
            ++pos_;
            return fail("invalid number");
        }
        if (!at_end() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) {
                ++pos_;
                return fail("invalid number");
            }
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // An exponent makes the number non-integral by its form, whatever its value: 1e2 is
            // not integral although it equals 100.
            integral = false;
            ++pos_;
            if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) {
                ++pos_;
                return fail("invalid number");
            }
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        out.kind = JsonNode::Kind::Number;
        out.integral = integral;
        out.text.assign(s_.substr(start, pos_ - start));
        return true;
    }

    // Writes a code point as one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives C3
    // and 0x80 | 0x29 gives A9. Surrogates are not checked here; parse_string_body keeps them out.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads four hex digits of either case, four bits at a time: "00e9" becomes 0xE9. A bad digit
    // is consumed before the failure, so the column points at it.
    bool hex4(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("invalid escape");
        }
        return true;
    }

    // Length of the valid UTF-8 sequence starting at pos_, or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
        unsigned char c = b(0);
        std::size_t n;
        std::uint32_t min;
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
        // For longer sequences the minimum does that work.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            min = 0x10000;
        } else return 0;
        // Must come before the loop below, which reads up to n bytes from pos_.
        if (pos_ + n > s_.size()) return 0;
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for n of 2, 3 or
        // 4. E2 82 AC gives 2, then 0x82, then 0x20AC.
        std::uint32_t cp = c & (0xFF >> (n + 1));
        for (std::size_t i = 1; i < n; ++i) {
            if ((b(i) & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b(i) & 0x3F);
        }
        // Refuses overlong forms such as E0 80 80, values past the Unicode range such as F4 90 80
        // 80, and surrogates such as ED A0 80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }

    // Starts after the opening quote and consumes the closing one. It appends the decoded text to
    // out, so out should be empty. Used for string values and object keys alike.
    bool parse_string_body(std::string& out) {
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (at_end()) return fail("EOF while parsing a string");
                char e = s_[pos_++];
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        std::uint32_t cp;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                                if (at_end()) return fail("EOF while parsing a string");
                                return fail("unexpected end of hex escape");
                            }
                            pos_ += 2;
                            std::uint32_t low;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return fail("invalid escape");
                }
                continue;
            }
            // Raw control bytes, newlines and tabs included, must be escaped inside a string.
            if (c < 0x20) {
                ++pos_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            std::size_t n = utf8_length();
            if (n == 0) {
                ++pos_;
                return fail("invalid unicode code point");
            }
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
    }

    bool parse_array(JsonNode& out, int depth) {
        out.kind = JsonNode::Kind::Array;
        skip_space();
        if (at_end()) return fail("EOF while parsing a list");
        if (s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            out.items.emplace_back();
            // Parses in place. The reference stays valid because deeper calls add to the element's
            // own lists, not to this one.
            if (!parse_value(out.items.back(), depth)) return false;
            skip_space();
            if (at_end()) return fail("EOF while parsing a list");
            char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return fail("expected `,` or `]`");
            skip_space();
            // Catches "[1,]" here; otherwise the bracket would be reported as "expected value".
            if (!at_end() && s_[pos_] == ']') {
                ++pos_;
                return fail("trailing comma");
            }
        }
    }

    bool parse_object(JsonNode& out, int depth) {
        out.kind = JsonNode::Kind::Object;
        skip_space();
        if (at_end()) return fail("EOF while parsing an object");
        if (s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[pos_] != '"') {
                ++pos_;
                return fail("key must be a string");
            }
            ++pos_;
            JsonMember member;
            if (!parse_string_body(member.key)) return false;
            // The offset just past the key's closing quote, so an error about the key can be
            // placed there and not at its value.
            member.key_end = static_cast<std::uint32_t>(pos_);
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[pos_] != ':') {
                ++pos_;
                return fail("expected `:`");
            }
            ++pos_;
            skip_space();
            if (!parse_value(member.value, depth)) return false;
            // Appended without looking for an equal key, so duplicates stay in source order and a
            // reader can report them.
            out.members.push_back(std::move(member));
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return fail("expected `,` or `}`");
            skip_space();
            // Without this check "{"a":1,}" would fail at the brace with "key must be a string".
            if (!at_end() && s_[pos_] == '}') {
                ++pos_;
                return fail("trailing comma");
            }
        }
    }
};

}  // namespace

Expected<JsonNode, JsonSyntaxError> parse_json(std::string_view text) { return Parser(text).run(); }

}  // namespace lurvik::proto
