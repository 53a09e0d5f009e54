#pragma once
// The one JSON mapping shared by every wire record.
//
// A record describes itself once with a RecordTraits specialisation (its name and
// its fields in declaration order); enumerations with EnumTraits. From that table
// the templates below write compact or pretty text in declaration order, build a
// general JSON value (keys sorted by byte, as nlohmann::json keeps them), and read
// records back with the reading rules every client relies on: unknown keys skipped,
// duplicates refused, optionals null or missing, defaults, kind and range checks,
// the array form, and error texts that name the failing field's path.

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/expected.h"
#include "protocol/json_node.h"
#include "protocol/json_writer.h"

namespace lurvik::proto {

// ---------------------------------------------------------------- read errors

struct ReadError {
    std::string path;      // "targets[0].line"; empty at the top level
    std::string message;   // "missing field `path`"
    std::size_t line = 0;  // 0 when the error has no position (a general JSON value)
    std::size_t column = 0;
    bool syntax = false;  // the text was no JSON at all (as opposed to the wrong record)
    // "{path}: {message} at line {line} column {column}", parts left out when empty.
    std::string to_string() const;
};

// What reading needs besides the node: the source text for positions, the path of
// the value being read, and the first failure.
class ReadContext {
public:
    explicit ReadContext(std::string_view source = {}) : source_(source) {}

    void push_field(std::string_view name);
    void push_index(std::size_t index);
    void pop() { path_.pop_back(); }

    // Records a failure at `offset` (end of the offending token) and returns false.
    bool fail(std::uint32_t offset, std::string message);
    const ReadError& error() const { return error_; }

    // Query-string mode: scalar fields arrive as text and are parsed from it.
    bool query_mode = false;

private:
    std::string_view source_;
    std::vector<std::string> path_;
    ReadError error_;
};

// serde-style descriptions of what was met: "null", "integer `5`", "string \"a\"", "map".
std::string describe_unexpected(const JsonNode& node);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`"
std::string describe_variants(const std::string_view* names, std::size_t count);

bool fail_invalid_type(const JsonNode& node, ReadContext& ctx, std::string_view expected);

// ---------------------------------------------------------------- record description

enum class FieldRule : std::uint8_t { Required, Defaulted };
inline constexpr FieldRule defaulted = FieldRule::Defaulted;

template <class R, class M>
struct FieldDef {
    std::string_view name;
    M R::*member;
    FieldRule rule;
};

template <class R, class M>
constexpr FieldDef<R, M> field(std::string_view name, M R::*member, FieldRule rule = FieldRule::Required) {
    return {name, member, rule};
}

// Specialise with: static constexpr std::string_view name; static constexpr auto fields = std::tuple{field(...)...};
template <class R>
struct RecordTraits;

// Specialise with: static constexpr std::string_view name; static constexpr std::array<std::pair<E, std::string_view>,
// N> variants; Optionally: static constexpr std::string_view expecting; (the expectation named when a non-string is
// met)
template <class E>
struct EnumTraits;

template <class T>
concept Record = requires {
    RecordTraits<T>::fields;
};

template <class T>
concept Enumeration = std::is_enum_v<T> && requires {
    EnumTraits<T>::variants;
};

template <class T>
struct Json;  // the codec of one type: write, value, read

// The general JSON value, named through a template parameter so that headers describing
// records need only nlohmann's forward declarations; the code that builds values
// (to_value) includes <nlohmann/json.hpp> itself.
template <class>
struct JsonValueType {
    using type = nlohmann::json;
};
template <class T>
using JsonValueOf = typename JsonValueType<T>::type;

// ---------------------------------------------------------------- scalars

template <>
struct Json<std::string> {
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
    static nlohmann::json value(const std::string& v);
    static bool read(const JsonNode& n, ReadContext& ctx, std::string& out) {
        if (n.kind != JsonNode::Kind::String) return fail_invalid_type(n, ctx, "a string");
        out = n.text;
        return true;
    }
};

template <>
struct Json<bool> {
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
    static nlohmann::json value(bool v);
    static bool read(const JsonNode& n, ReadContext& ctx, bool& out);
};

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else static_assert(sizeof(I) == 0, "unsupported integer width");
}

// Reads any JSON integer into 128 bits of range check: sets `negative` and `magnitude`.
// Returns false (after failing) when the node is no integer that fits 64 bits.
bool read_integer(const JsonNode& n, ReadContext& ctx, std::string_view expected, bool& negative,
                  std::uint64_t& magnitude);
bool fail_invalid_integer_value(const JsonNode& n, ReadContext& ctx, bool negative, std::uint64_t magnitude,
                                std::string_view expected);

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Json<I> {
    static void write(JsonWriter& w, I v) {
        if constexpr (std::is_signed_v<I>) w.number(static_cast<std::int64_t>(v));
        else w.number(static_cast<std::uint64_t>(v));
    }
    static JsonValueOf<I> value(I v) {
        if constexpr (std::is_signed_v<I>) return JsonValueOf<I>(static_cast<std::int64_t>(v));
        else return JsonValueOf<I>(static_cast<std::uint64_t>(v));
    }
    static bool read(const JsonNode& n, ReadContext& ctx, I& out) {
        constexpr auto name = integer_name<I>();
        bool negative = false;
        std::uint64_t mag = 0;
        if (!read_integer(n, ctx, name, negative, mag)) return false;
        if (negative) {
            if constexpr (std::is_signed_v<I>) {
                using U = std::make_unsigned_t<I>;
                if (mag <= static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<I>::max())) + 1) {
                    out = static_cast<I>(-static_cast<std::int64_t>(mag - 1) - 1);
                    return true;
                }
            }
            return fail_invalid_integer_value(n, ctx, negative, mag, name);
        }
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return fail_invalid_integer_value(n, ctx, negative, mag, name);
        out = static_cast<I>(mag);
        return true;
    }
};

// ---------------------------------------------------------------- containers

template <class T>
struct Json<std::optional<T>> {
    static void write(JsonWriter& w, const std::optional<T>& v) {
        if (v) Json<T>::write(w, *v);
        else w.null();
    }
    static JsonValueOf<T> value(const std::optional<T>& v) {
        return v ? JsonValueOf<T>(Json<T>::value(*v)) : JsonValueOf<T>(nullptr);
    }
    static bool read(const JsonNode& n, ReadContext& ctx, std::optional<T>& out) {
        if (n.kind == JsonNode::Kind::Null) {
            out.reset();
            return true;
        }
        // In a query string "key=" is present and empty: a typed value must then parse like
        // any other (an empty `staged=` is refused, not taken as absent).
        T v{};
        if (!Json<T>::read(n, ctx, v)) return false;
        out = std::move(v);
        return true;
    }
};

template <class T>
struct Json<std::vector<T>> {
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) Json<T>::write(w, e);
        w.end_array();
    }
    static JsonValueOf<T> value(const std::vector<T>& v) {
        auto a = JsonValueOf<T>::array();
        for (const auto& e : v) a.push_back(Json<T>::value(e));
        return a;
    }
    static bool read(const JsonNode& n, ReadContext& ctx, std::vector<T>& out) {
        if (n.kind != JsonNode::Kind::Array) return fail_invalid_type(n, ctx, "a sequence");
        out.clear();
        out.reserve(n.items.size());
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            ctx.push_index(i);
            T v{};
            if (!Json<T>::read(n.items[i], ctx, v)) return false;
            ctx.pop();
            out.push_back(std::move(v));
        }
        return true;
    }
};

// A general JSON value carried as it is (agent tool arguments, schemas).
template <>
struct Json<nlohmann::json> {
    static void write(JsonWriter& w, const nlohmann::json& v);
    static nlohmann::json value(const nlohmann::json& v);
    static bool read(const JsonNode& n, ReadContext& ctx, nlohmann::json& out);
};

nlohmann::json node_to_value(const JsonNode& n);
// The node of a general JSON value, without positions; a repeated key cannot occur.
JsonNode value_to_node(const nlohmann::json& v);

// An object keyed by names the record does not know beforehand (a map of peers by key).
template <class T>
struct Json<std::map<std::string, T>> {
    static void write(JsonWriter& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, e] : v) {
            w.key(key);
            Json<T>::write(w, e);
        }
        w.end_object();
    }
    static JsonValueOf<T> value(const std::map<std::string, T>& v) {
        auto o = JsonValueOf<T>::object();
        for (const auto& [key, e] : v) o[key] = Json<T>::value(e);
        return o;
    }
    static bool read(const JsonNode& n, ReadContext& ctx, std::map<std::string, T>& out) {
        if (n.kind != JsonNode::Kind::Object) return fail_invalid_type(n, ctx, "a map");
        out.clear();
        for (const auto& m : n.members) {
            ctx.push_field(m.key);
            T v{};
            if (!Json<T>::read(m.value, ctx, v)) return false;
            ctx.pop();
            if (!out.emplace(m.key, std::move(v)).second) return ctx.fail(m.key_end, "duplicate field `" + m.key + "`");
        }
        return true;
    }
};

// ---------------------------------------------------------------- enumerations

template <Enumeration E>
struct Json<E> {
    using Traits = EnumTraits<E>;
    static std::string_view name_of(E v) {
        for (const auto& [e, name] : Traits::variants)
            if (e == v) return name;
        return {};
    }
    static void write(JsonWriter& w, E v) { w.string(name_of(v)); }
    static JsonValueOf<E> value(E v) { return JsonValueOf<E>(std::string(name_of(v))); }
    static bool read(const JsonNode& n, ReadContext& ctx, E& out) {
        if (n.kind != JsonNode::Kind::String) {
            // An enumeration may name its own expectation for a value of the wrong kind.
            if constexpr (requires { Traits::expecting; }) return fail_invalid_type(n, ctx, Traits::expecting);
            else return fail_invalid_type(n, ctx, std::string("enum ") + std::string(Traits::name));
        }
        for (const auto& [e, name] : Traits::variants) {
            if (name == n.text) {
                out = e;
                return true;
            }
        }
        std::array<std::string_view, Traits::variants.size()> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = Traits::variants[i].second;
        return ctx.fail(n.end,
                        "unknown variant `" + n.text + "`, expected " + describe_variants(names.data(), names.size()));
    }
};

// Looks a variant name up; nullopt when it names none.
template <Enumeration E>
std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& [e, n] : EnumTraits<E>::variants)
        if (n == name) return e;
    return std::nullopt;
}

template <Enumeration E>
std::string_view enum_name(E v) {
    return Json<E>::name_of(v);
}

// ---------------------------------------------------------------- records

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <Record R>
struct Json<R> {
    using Traits = RecordTraits<R>;
    static constexpr std::size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(Traits::fields)>>;

    static void write_fields(JsonWriter& w, const R& r) {
        std::apply(
            [&](const auto&... f) {
                ((w.key(f.name), Json<std::decay_t<decltype(r.*(f.member))>>::write(w, r.*(f.member))), ...);
            },
            Traits::fields);
    }
    static void write(JsonWriter& w, const R& r) {
        w.begin_object();
        write_fields(w, r);
        w.end_object();
    }
    static JsonValueOf<R> value(const R& r) {
        auto o = JsonValueOf<R>::object();
        std::apply(
            [&](const auto&... f) {
                ((o[std::string(f.name)] = Json<std::decay_t<decltype(r.*(f.member))>>::value(r.*(f.member))), ...);
            },
            Traits::fields);
        return o;
    }

    template <std::size_t I>
    static bool read_field(const JsonNode& n, ReadContext& ctx, R& r) {
        const auto& f = std::get<I>(Traits::fields);
        using M = std::decay_t<decltype(r.*(f.member))>;
        ctx.push_field(f.name);
        if (!Json<M>::read(n, ctx, r.*(f.member))) return false;
        ctx.pop();
        return true;
    }

    template <std::size_t... I>
    static bool read_field_at(std::size_t index, const JsonNode& n, ReadContext& ctx, R& r, std::index_sequence<I...>) {
        bool ok = true;
        ((index == I ? (ok = read_field<I>(n, ctx, r), 0) : 0), ...);
        return ok;
    }

    static std::optional<std::size_t> field_index(std::string_view key) {
        std::optional<std::size_t> found;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((f.name == key && !found ? (found = i, ++i) : ++i), ...); },
                   Traits::fields);
        return found;
    }

    // Whether a field may be left out: optional members and defaulted ones.
    static bool may_be_missing(std::size_t index, bool array_form) {
        bool result = false;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((i++ == index ? (result = f.rule == FieldRule::Defaulted ||
                                           (!array_form &&
                                            IsOptional<std::decay_t<decltype(std::declval<R&>().*(f.member))>>::value))
                               : false),
                 ...);
            },
            Traits::fields);
        return result;
    }

    static std::string_view field_name(std::size_t index) {
        std::string_view result;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((i++ == index ? (result = f.name, 0) : 0), ...); }, Traits::fields);
        return result;
    }

    static bool read(const JsonNode& n, ReadContext& ctx, R& out) {
        constexpr auto seq = std::make_index_sequence<kFieldCount>{};
        if (n.kind == JsonNode::Kind::Object) {
            std::array<bool, kFieldCount> seen{};
            for (const auto& m : n.members) {
                auto idx = field_index(m.key);
                if (!idx) continue;
                if (seen[*idx]) return ctx.fail(m.key_end, "duplicate field `" + m.key + "`");
                seen[*idx] = true;
                if (!read_field_at(*idx, m.value, ctx, out, seq)) return false;
            }
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (!seen[i] && !may_be_missing(i, false))
                    return ctx.fail(n.end, "missing field `" + std::string(field_name(i)) + "`");
            }
            return true;
        }
        if (n.kind == JsonNode::Kind::Array) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if (i >= n.items.size()) {
                    if (may_be_missing(i, true)) continue;
                    return ctx.fail(n.end, "invalid length " + std::to_string(n.items.size()) + ", expected struct " +
                                               std::string(Traits::name) + " with " + std::to_string(kFieldCount) +
                                               (kFieldCount == 1 ? " element" : " elements"));
                }
                if (!read_field_at(i, n.items[i], ctx, out, seq)) return false;
            }
            if (n.items.size() > kFieldCount) return ctx.fail(n.items[kFieldCount].end, "trailing characters");
            return true;
        }
        return fail_invalid_type(n, ctx, "struct " + std::string(Traits::name));
    }
};

// ---------------------------------------------------------------- lenient values

// A value taken when it reads as T and absent otherwise: for documents and arguments made
// by others, whose stray values are ignored rather than refused. A record is taken from an
// object only, never from the array form.
template <class T>
struct Lenient : std::optional<T> {
    using std::optional<T>::optional;
    using std::optional<T>::operator=;
};

template <class M>
struct IsOptional<Lenient<M>> : std::true_type {};

template <class T>
struct Json<Lenient<T>> {
    static void write(JsonWriter& w, const Lenient<T>& v) { Json<std::optional<T>>::write(w, v); }
    static JsonValueOf<T> value(const Lenient<T>& v) { return Json<std::optional<T>>::value(v); }
    static bool read(const JsonNode& n, ReadContext& ctx, Lenient<T>& out) {
        out.reset();
        if constexpr (Record<T>) {
            if (n.kind != JsonNode::Kind::Object) return true;
        }
        ReadContext own;  // a failure here is no failure of the whole
        own.query_mode = ctx.query_mode;
        T v{};
        if (Json<T>::read(n, own, v)) out.emplace(std::move(v));
        return true;
    }
};

// ---------------------------------------------------------------- tagged unions
//
// A tagged union is a std::variant whose alternatives are records; each record's
// RecordTraits name is the variant's name. A record without fields is a unit
// variant and is written with `type` alone.

template <class V>
struct TaggedUnionTraits;  // Specialise with: static constexpr std::string_view name;

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

template <class T>
concept TaggedUnion = IsVariant<T>::value && requires {
    TaggedUnionTraits<T>::name;
};

template <TaggedUnion V>
struct Json<V> {
    static constexpr std::size_t kCount = std::variant_size_v<V>;

    template <class A>
    static constexpr bool is_unit() {
        return Json<A>::kFieldCount == 0;
    }

    static void write(JsonWriter& w, const V& v) {
        std::visit(
            [&](const auto& alt) {
                using A = std::decay_t<decltype(alt)>;
                w.begin_object();
                w.key("type");
                w.string(RecordTraits<A>::name);
                if constexpr (!is_unit<A>()) {
                    w.key("payload");
                    Json<A>::write(w, alt);
                }
                w.end_object();
            },
            v);
    }
    static JsonValueOf<V> value(const V& v) {
        return std::visit(
            [&](const auto& alt) {
                using A = std::decay_t<decltype(alt)>;
                auto o = JsonValueOf<V>::object();
                o["type"] = std::string(RecordTraits<A>::name);
                if constexpr (!is_unit<A>()) o["payload"] = Json<A>::value(alt);
                return o;
            },
            v);
    }

    static std::array<std::string_view, kCount> names() { return names_impl(std::make_index_sequence<kCount>{}); }
    template <std::size_t... I>
    static std::array<std::string_view, kCount> names_impl(std::index_sequence<I...>) {
        return {RecordTraits<std::variant_alternative_t<I, V>>::name...};
    }

    // The variant a tag names (a string, or in object form {"Name": null}). The object
    // form is checked the way a streaming reader meets it: the name first, then its
    // null value, then the closing brace.
    static bool read_tag(const JsonNode& n, ReadContext& ctx, bool array_form, std::size_t& index) {
        const std::string* tag = nullptr;
        std::uint32_t tag_end = n.end;
        if (n.kind == JsonNode::Kind::String) {
            tag = &n.text;
        } else if (!array_form && n.kind == JsonNode::Kind::Object && !n.members.empty()) {
            tag = &n.members[0].key;
            tag_end = n.members[0].key_end;
        } else if (array_form) {
            return fail_invalid_type(n, ctx, "variant identifier");
        } else {
            return ctx.fail(n.end, "expected value");
        }
        auto all = names();
        bool found = false;
        for (std::size_t i = 0; i < kCount && !found; ++i) {
            if (all[i] == *tag) {
                index = i;
                found = true;
            }
        }
        if (!found)
            return ctx.fail(tag_end,
                            "unknown variant `" + *tag + "`, expected " + describe_variants(all.data(), all.size()));
        if (n.kind == JsonNode::Kind::Object) {
            if (!n.members[0].value.is_null()) return fail_invalid_type(n.members[0].value, ctx, "unit");
            if (n.members.size() > 1) return ctx.fail(n.members[1].key_end, "expected value");
        }
        return true;
    }

    // Reads the payload of variant `index`; `payload` is null when it was absent.
    template <std::size_t I = 0>
    static bool read_payload(std::size_t index, const JsonNode* payload, std::uint32_t end, ReadContext& ctx, V& out) {
        if constexpr (I < kCount) {
            if (index != I) return read_payload<I + 1>(index, payload, end, ctx, out);
            using A = std::variant_alternative_t<I, V>;
            std::string variant_path =
                std::string(TaggedUnionTraits<V>::name) + "::" + std::string(RecordTraits<A>::name);
            if constexpr (is_unit<A>()) {
                if (payload && !payload->is_null())
                    return fail_invalid_type(*payload, ctx, "unit variant " + variant_path);
                out = A{};
                return true;
            } else {
                if (!payload) return ctx.fail(end, "missing field `payload`");
                A a{};
                // A struct variant's payload is an object only; the array form of records
                // does not extend to payloads.
                if (payload->kind != JsonNode::Kind::Object)
                    return fail_invalid_type(*payload, ctx, "struct variant " + variant_path);
                ctx.push_field("payload");
                if (!Json<A>::read(*payload, ctx, a)) return false;
                ctx.pop();
                out = std::move(a);
                return true;
            }
        } else {
            return false;
        }
    }

    static bool read(const JsonNode& n, ReadContext& ctx, V& out) {
        std::string expected = "adjacently tagged enum " + std::string(TaggedUnionTraits<V>::name);
        if (n.kind == JsonNode::Kind::Object) {
            std::optional<std::size_t> index;
            const JsonNode* payload = nullptr;
            bool done = false;  // payload consumed for the chosen variant
            for (const auto& m : n.members) {
                if (m.key == "type") {
                    if (index) return ctx.fail(m.key_end, "duplicate field `type`");
                    std::size_t i = 0;
                    if (!read_tag(m.value, ctx, false, i)) return false;
                    index = i;
                    if (payload) {
                        if (!read_payload(i, payload, n.end, ctx, out)) return false;
                        done = true;
                    }
                } else if (m.key == "payload") {
                    if (payload || done) return ctx.fail(m.key_end, "duplicate field `payload`");
                    payload = &m.value;
                    if (index) {
                        if (!read_payload(*index, payload, n.end, ctx, out)) return false;
                        done = true;
                    }
                }
            }
            if (!index) return ctx.fail(n.end, "missing field `type`");
            if (!done) return read_payload(*index, nullptr, n.end, ctx, out);
            return true;
        }
        if (n.kind == JsonNode::Kind::Array) {
            // Elements are taken one at a time: a bad tag fails before a missing payload.
            if (n.items.empty()) return ctx.fail(n.end, "invalid length 0, expected " + expected);
            std::size_t i = 0;
            if (!read_tag(n.items[0], ctx, true, i)) return false;
            if (n.items.size() < 2) return ctx.fail(n.end, "invalid length 1, expected " + expected);
            if (!read_payload(i, &n.items[1], n.end, ctx, out)) return false;
            if (n.items.size() > 2) return ctx.fail(n.items[2].end, "trailing characters");
            return true;
        }
        return fail_invalid_type(n, ctx, expected);
    }
};

// ---------------------------------------------------------------- entry points

// Compact text (HTTP bodies, WebSocket frames), in declaration order.
template <class T>
std::string to_json(const T& v) {
    std::string out;
    JsonWriter w(out);
    Json<T>::write(w, v);
    return out;
}

// Indented by two spaces (daemon.json, agent tool texts).
template <class T>
std::string to_json_pretty(const T& v) {
    std::string out;
    JsonWriter w(out, true);
    Json<T>::write(w, v);
    return out;
}

// A general JSON value: same keys and values, keys sorted by byte.
template <class T>
JsonValueOf<T> to_value(const T& v) {
    return Json<T>::value(v);
}

// Reads a record from a parsed node; `source` is the text it was parsed from (for positions).
template <class T>
Expected<T, ReadError> from_node(const JsonNode& node, std::string_view source = {}) {
    ReadContext ctx(source);
    T v{};
    if (!Json<T>::read(node, ctx, v)) return unexpected(ctx.error());
    return v;
}

// Reads a record from a general JSON value (errors carry no positions).
template <class T>
Expected<T, ReadError> from_value(const JsonValueOf<T>& value) {
    return from_node<T>(value_to_node(value));
}

// Reads a record of lenient fields from a general JSON value: anything but an object, or an
// object the record cannot take, reads as the record with every field absent.
template <Record R>
R lenient_from_value(const JsonValueOf<R>& value) {
    ReadContext ctx;
    Lenient<R> out;
    Json<Lenient<R>>::read(value_to_node(value), ctx, out);
    return out ? std::move(*out) : R{};
}

// Reads a record from JSON text; syntax errors and record errors alike become a ReadError.
template <class T>
Expected<T, ReadError> from_json(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) {
        const auto& e = parsed.error();
        return unexpected(ReadError{{}, e.message, e.line, e.column, true});
    }
    return from_node<T>(*parsed, text);
}

}  // namespace lurvik::proto
