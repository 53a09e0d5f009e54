/*
 * Produces JSON text piece by piece, appending straight to the caller's string. Keys and values
 * first pass through `before_value`, which decides on the comma and line break from `depth_`,
 * `first_` and `after_key_`. Callers must pair each begin with its end and follow each key with
 * one value, since the separators rest on that order.
 */
#include "protocol/json_writer.h"

#include <charconv>

namespace lurvik::proto {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Plain bytes are copied in runs: `run` moves past each escaped byte, and the last run is
    // flushed after the loop.
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\f': esc = "\\f"; break;
            case '\r': esc = "\\r"; break;
            default:
                // This continues the `for` loop, leaving the byte in the pending run.
                if (c >= 0x20) continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (esc) {
            out.append(esc);
        } else {
            char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(u, 6);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void JsonWriter::newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

// A value after a key takes no separator, because `key` already placed it; at depth 0 there is
// none to place.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    if (!first_) out_.push_back(',');
    first_ = false;
    if (pretty_) newline();
}

void JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    ++depth_;
    first_ = true;
}

void JsonWriter::end_object() {
    --depth_;
    if (pretty_ && !first_) newline();
    out_.push_back('}');
    // The closed container is now itself an element of its parent, so the next sibling needs a
    // comma.
    first_ = false;
}

void JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    ++depth_;
    first_ = true;
}

void JsonWriter::end_array() {
    --depth_;
    if (pretty_ && !first_) newline();
    out_.push_back(']');
    first_ = false;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void JsonWriter::number(std::int64_t v) {
    before_value();
    // The longest 64-bit values take 20 characters, so the conversion cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::number(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::string(std::string_view v) {
    before_value();
    append_json_string(out_, v);
}

void JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

}  // namespace lurvik::proto
