#pragma once
// The JSON shape of a wire type, as the front end's type declarations must spell it:
//   "string", "number", "boolean", "any"
//   {"nullable": shape}                                   std::optional
//   {"array": shape}                                      std::vector
//   {"enum": name, "variants": [names, sorted]}           an enumeration
//   {"record": name, "fields": {name: shape},             a record; "may_be_missing": the
//    "may_be_missing": [names]}                           fields a reader accepts left out
//   {"ref": name}                                         a record inside itself
//   {"union": name, "variants": {tag: shape or null}}     a tagged union ({"type", "payload"})
// Every record, enumeration and union met is added to `seen`.

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik::proto::testing {

struct ShapeWalk {
    std::set<std::string> seen;
    std::vector<std::string> open_records;  // the records being described, outermost first
};

template <class T>
nlohmann::json wire_shape(ShapeWalk& walk);

template <class T>
struct WireShape;

template <>
struct WireShape<std::string> {
    static nlohmann::json of(ShapeWalk&) { return "string"; }
};
template <>
struct WireShape<bool> {
    static nlohmann::json of(ShapeWalk&) { return "boolean"; }
};
template <>
struct WireShape<nlohmann::json> {
    static nlohmann::json of(ShapeWalk&) { return "any"; }
};
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct WireShape<I> {
    static nlohmann::json of(ShapeWalk&) { return "number"; }
};
template <class T>
struct WireShape<std::optional<T>> {
    static nlohmann::json of(ShapeWalk& walk) { return {{"nullable", wire_shape<T>(walk)}}; }
};
template <class T>
struct WireShape<std::vector<T>> {
    static nlohmann::json of(ShapeWalk& walk) { return {{"array", wire_shape<T>(walk)}}; }
};

template <Enumeration E>
struct WireShape<E> {
    static nlohmann::json of(ShapeWalk& walk) {
        walk.seen.insert(std::string(EnumTraits<E>::name));
        std::set<std::string> names;
        for (const auto& [value, name] : EnumTraits<E>::variants) names.insert(std::string(name));
        return {{"enum", std::string(EnumTraits<E>::name)}, {"variants", names}};
    }
};

template <Record R>
struct WireShape<R> {
    static nlohmann::json of(ShapeWalk& walk) {
        std::string name(RecordTraits<R>::name);
        walk.seen.insert(name);
        for (const auto& open : walk.open_records)
            if (open == name) return {{"ref", name}};
        walk.open_records.push_back(name);
        auto fields = nlohmann::json::object();
        auto may_be_missing = nlohmann::json::array();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using M = std::decay_t<decltype(std::declval<R&>().*(f.member))>;
                        fields[std::string(f.name)] = wire_shape<M>(walk);
                        if (f.rule == FieldRule::Defaulted || IsOptional<M>::value)
                            may_be_missing.push_back(std::string(f.name));
                    }(),
                    ...);
            },
            RecordTraits<R>::fields);
        walk.open_records.pop_back();
        return {{"record", name}, {"fields", fields}, {"may_be_missing", may_be_missing}};
    }
};

template <TaggedUnion V>
struct WireShape<V> {
    static nlohmann::json of(ShapeWalk& walk) {
        walk.seen.insert(std::string(TaggedUnionTraits<V>::name));
        auto variants = nlohmann::json::object();
        add_variants(walk, variants, std::make_index_sequence<std::variant_size_v<V>>{});
        return {{"union", std::string(TaggedUnionTraits<V>::name)}, {"variants", variants}};
    }
    template <std::size_t... I>
    static void add_variants(ShapeWalk& walk, nlohmann::json& variants, std::index_sequence<I...>) {
        (add_variant<std::variant_alternative_t<I, V>>(walk, variants), ...);
    }
    // A variant without fields travels as its tag alone.
    template <class A>
    static void add_variant(ShapeWalk& walk, nlohmann::json& variants) {
        auto shape = wire_shape<A>(walk);
        variants[std::string(RecordTraits<A>::name)] = shape["fields"].empty() ? nlohmann::json() : shape;
    }
};

template <class T>
nlohmann::json wire_shape(ShapeWalk& walk) {
    return WireShape<T>::of(walk);
}

}  // namespace lurvik::proto::testing
