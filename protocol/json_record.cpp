/*
 * Turns parsed JSON nodes into typed values and general nlohmann values and back, and words the
 * errors met on the way. The record templates walk a JsonNode tree, pushing a path segment into
 * the ReadContext before descending and popping it after success. A reader that meets a bad node
 * goes through `fail`, which freezes path and position into the ReadError and returns false, so
 * callers can return its result directly. Integer handling shares one test of what fits 64 bits,
 * so reading, error wording and conversion agree on what counts as an integer.
 */
#include "protocol/json_record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace lurvik::proto {

nlohmann::json Json<std::string>::value(const std::string& v) { return v; }
nlohmann::json Json<bool>::value(bool v) { return v; }
nlohmann::json Json<nlohmann::json>::value(const nlohmann::json& v) { return v; }

std::string ReadError::to_string() const {
    std::string out;
    if (!path.empty()) {
        out += path;
        out += ": ";
    }
    out += message;
    if (line > 0) out += fmt::format(" at line {} column {}", line, column);
    return out;
}

// The dot is stored inside the segment, so one `pop` removes both. Pushing `targets`, index 0 and
// `line` stores "targets", "[0]" and ".line", which join to `targets[0].line`.
void ReadContext::push_field(std::string_view name) {
    std::string seg;
    if (!path_.empty()) seg.push_back('.');
    seg.append(name);
    path_.push_back(std::move(seg));
}

void ReadContext::push_index(std::size_t index) { path_.push_back("[" + std::to_string(index) + "]"); }

// Readers return on failure without popping, so `path_` still leads to the offending value here. A
// later call would overwrite the error, which is why callers must stop at the first false.
bool ReadContext::fail(std::uint32_t offset, std::string message) {
    error_.message = std::move(message);
    error_.path.clear();
    for (const auto& seg : path_) error_.path += seg;
    // Without source text the line stays 0, and `to_string` then leaves the position out.
    if (!source_.empty()) line_column(source_, offset, error_.line, error_.column);
    return false;
}

namespace {

std::string debug_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
                else out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

bool fits_integer(const std::string& text) {
    if (text.empty()) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    // from_chars stops quietly at the first character it cannot use, so the digits are checked
    // beforehand; otherwise "12x" would pass as 12.
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // A minus sign selects the signed range, down to -9223372036854775808; without one the limit
    // is 18446744073709551615.
    if (text[0] == '-') {
        std::int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        return r.ec == std::errc{};
    }
    std::uint64_t v;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc{};
}

}  // namespace

std::string describe_unexpected(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::Null: return "null";
        case JsonNode::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case JsonNode::Kind::Number:
            // An integer literal beyond 64 bits, such as 18446744073709551616, is described as
            // floating point, matching `node_to_value`, which turns it into a double.
            if (node.integral && fits_integer(node.text)) return "integer `" + node.text + "`";
            return "floating point `" + node.text + "`";
        case JsonNode::Kind::String: return "string " + debug_string(node.text);
        case JsonNode::Kind::Array: return "sequence";
        case JsonNode::Kind::Object: return "map";
    }
    return "value";
}

std::string describe_variants(const std::string_view* names, std::size_t count) {
    if (count == 0) return "there are no variants";
    if (count == 1) return fmt::format("`{}`", names[0]);
    if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

bool fail_invalid_type(const JsonNode& node, ReadContext& ctx, std::string_view expected) {
    return ctx.fail(node.end, fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected));
}

bool Json<bool>::read(const JsonNode& n, ReadContext& ctx, bool& out) {
    if (ctx.query_mode && n.kind == JsonNode::Kind::String) {
        if (n.text == "true") out = true;
        else if (n.text == "false") out = false;
        else return ctx.fail(n.end, "provided string was not `true` or `false`");
        return true;
    }
    if (n.kind != JsonNode::Kind::Bool) return fail_invalid_type(n, ctx, "a boolean");
    out = n.boolean;
    return true;
}

// Splits the number into sign and magnitude and leaves the target type's own range to
// `Json<I>::read`. `expected` must not be empty, as its first letter tells unsigned types from
// signed ones.
bool read_integer(const JsonNode& n, ReadContext& ctx, std::string_view expected, bool& negative,
                  std::uint64_t& magnitude) {
    const std::string* text = nullptr;
    if (ctx.query_mode && n.kind == JsonNode::Kind::String) {
        text = &n.text;
        const std::string& t = *text;
        // Query text may carry one leading sign of either kind, so "+5" reads as 5, while a lone
        // "-" has no digits and is refused.
        std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
        if (t.empty()) return ctx.fail(n.end, "cannot parse integer from empty string");
        if (i == t.size()) return ctx.fail(n.end, "invalid digit found in string");
        for (std::size_t k = i; k < t.size(); ++k)
            if (t[k] < '0' || t[k] > '9') return ctx.fail(n.end, "invalid digit found in string");
        negative = t[0] == '-';
        auto r = std::from_chars(t.data() + i, t.data() + t.size(), magnitude);
        if (r.ec != std::errc{}) return ctx.fail(n.end, "number too large to fit in target type");
        // Zero must never be reported as negative: `Json<I>::read` computes `mag - 1` for negative
        // numbers, which would wrap around at 0.
        if (negative && magnitude == 0) negative = false;
        if (negative && expected.front() == 'u') return ctx.fail(n.end, "invalid digit found in string");
        return true;
    }
    if (n.kind != JsonNode::Kind::Number || !n.integral || !fits_integer(n.text))
        return fail_invalid_type(n, ctx, expected);
    negative = n.text[0] == '-';
    const char* begin = n.text.data() + (negative ? 1 : 0);
    // The result needs no check, since `fits_integer` has already accepted the text. Skipping the
    // minus sign lets -9223372036854775808 give the magnitude 9223372036854775808, which the
    // unsigned type holds.
    std::from_chars(begin, n.text.data() + n.text.size(), magnitude);
    if (negative && magnitude == 0) negative = false;
    return true;
}

// Called when the number was read but the target type cannot hold it: 300 for a `u8` gives
// "invalid value: integer `300`, expected u8". Query mode uses one fixed wording instead.
bool fail_invalid_integer_value(const JsonNode& n, ReadContext& ctx, bool negative, std::uint64_t magnitude,
                                std::string_view expected) {
    if (ctx.query_mode) return ctx.fail(n.end, "number too large to fit in target type");
    return ctx.fail(
        n.end, fmt::format("invalid value: integer `{}{}`, expected {}", negative ? "-" : "", magnitude, expected));
}

nlohmann::json node_to_value(const JsonNode& n) {
    switch (n.kind) {
        case JsonNode::Kind::Null: return nullptr;
        case JsonNode::Kind::Bool: return n.boolean;
        case JsonNode::Kind::Number: {
            if (n.integral && fits_integer(n.text)) {
                if (n.text[0] == '-') {
                    std::int64_t v = 0;
                    std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
                    return v;
                }
                std::uint64_t v = 0;
                std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
                return v;
            }
            // Fractions, exponents and integers too large for 64 bits end up here, so digits
            // beyond a double's precision are lost.
            return std::strtod(n.text.c_str(), nullptr);
        }
        case JsonNode::Kind::String: return n.text;
        case JsonNode::Kind::Array: {
            auto a = nlohmann::json::array();
            for (const auto& i : n.items) a.push_back(node_to_value(i));
            return a;
        }
        case JsonNode::Kind::Object: {
            auto o = nlohmann::json::object();
            // A repeated key keeps its last value, as a general JSON value does.
            for (const auto& m : n.members) o[m.key] = node_to_value(m.value);
            return o;
        }
    }
    return nullptr;
}

// Lets general values go through the same record readers as parsed text. Offsets stay 0, which
// does no harm as long as the ReadContext has no source text, as in `from_value`.
JsonNode value_to_node(const nlohmann::json& v) {
    using Type = nlohmann::json::value_t;
    JsonNode n;
    switch (v.type()) {
        case Type::boolean:
            n.kind = JsonNode::Kind::Bool;
            n.boolean = v.get<bool>();
            break;
        case Type::number_integer:
        case Type::number_unsigned:
        case Type::number_float:
            n.kind = JsonNode::Kind::Number;
            n.integral = !v.is_number_float();
            // The readers parse numbers from their literal text, so it is rebuilt here. A float
            // such as 5.0 stays non-integral and is refused by an integer field.
            n.text = v.dump();
            break;
        case Type::string:
            n.kind = JsonNode::Kind::String;
            n.text = v.get_ref<const std::string&>();
            break;
        case Type::array:
            n.kind = JsonNode::Kind::Array;
            n.items.reserve(v.size());
            for (const auto& e : v) n.items.push_back(value_to_node(e));
            break;
        case Type::object:
            n.kind = JsonNode::Kind::Object;
            n.members.reserve(v.size());
            for (const auto& [key, e] : v.items()) n.members.push_back({key, 0, value_to_node(e)});
            break;
        default: break;  // null, and what JSON text cannot hold
    }
    return n;
}

void Json<nlohmann::json>::write(JsonWriter& w, const nlohmann::json& v) {
    // The indent of -1 keeps the embedded value on one line, whatever layout the writer uses. The
    // `replace` handler substitutes U+FFFD for invalid UTF-8, where the default handler would
    // throw.
    w.raw(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Any node converts, so this cannot fail and needs no context. Repeated keys inside the value are
// therefore merged, not refused as they are for a record's own fields.
bool Json<nlohmann::json>::read(const JsonNode& n, ReadContext&, nlohmann::json& out) {
    out = node_to_value(n);
    return true;
}

}  // namespace lurvik::proto
