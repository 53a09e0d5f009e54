// Reading and writing rules shared by every record, pinned on small records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/json_record.h"
#include "protocol/root.h"

namespace lurvik::proto {
namespace {

// Pairs a required field with an optional one: an object without `line` reads as an empty
// optional, while an object without `path` is refused.
struct Target {
    std::string path;
    std::optional<std::uint32_t> line;
};
// `amend` is registered below as `defaulted`, so an object may leave it out and gets false. The
// writer still puts it out, as the pretty-printing test shows.
struct Batch {
    std::vector<Target> targets;
    bool amend = false;
};
// The refusal text names a pair as "`Alpha` or `Beta`" but a longer list as "one of `Red`,
// `Green`, `Blue`", so an enum of each size is needed to cover both wordings.
enum class Two { Alpha, Beta };
enum class Three { Red, Green, Blue };
struct Colours {
    Two two = Two::Alpha;
    Three three = Three::Red;
};
// A document of others: stray values are left out rather than refused.
struct Loose {
    Lenient<std::uint32_t> line;
    // Leniency is applied at two levels. The outer one empties the whole field when the value is
    // no array; the inner one empties a single element and keeps its place, so `["a",1,"b"]`
    // becomes `["a",null,"b"]`.
    Lenient<std::vector<Lenient<std::string>>> names;
    Lenient<Target> target;
    Lenient<std::map<std::string, Lenient<Target>>> by_key;
};
// One member per integer type under test, because the accepted range and the type named in the
// error depend on the member's type.
struct Widths {
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    std::uint64_t c = 0;
    std::int32_t d = 0;
    std::int64_t e = 0;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses the primary template, so
// the unnamed namespace is closed before these traits and opened again after them.
template <>
struct RecordTraits<Target> {
    // This name reaches the user in errors, such as "expected struct Target with 2 elements".
    static constexpr std::string_view name = "Target";
    // The order here sets both the order of written keys and the positions of the array form:
    // element 0 is `path`, element 1 is `line`.
    static constexpr auto fields = std::tuple{field("path", &Target::path), field("line", &Target::line)};
};
template <>
struct RecordTraits<Batch> {
    static constexpr std::string_view name = "Batch";
    static constexpr auto fields =
        std::tuple{field("targets", &Batch::targets), field("amend", &Batch::amend, defaulted)};
};
template <>
struct EnumTraits<Two> {
    static constexpr std::string_view name = "Two";
    // Unknown-variant errors list the names in this order, and the strings, not the enumerators,
    // are what JSON text must match.
    static constexpr std::array<std::pair<Two, std::string_view>, 2> variants{
        {{Two::Alpha, "Alpha"}, {Two::Beta, "Beta"}}};
};
template <>
struct EnumTraits<Three> {
    static constexpr std::string_view name = "Three";
    static constexpr std::array<std::pair<Three, std::string_view>, 3> variants{
        {{Three::Red, "Red"}, {Three::Green, "Green"}, {Three::Blue, "Blue"}}};
};
template <>
struct RecordTraits<Colours> {
    static constexpr std::string_view name = "Colours";
    static constexpr auto fields = std::tuple{field("two", &Colours::two), field("three", &Colours::three)};
};
template <>
struct RecordTraits<Loose> {
    static constexpr std::string_view name = "Loose";
    static constexpr auto fields = std::tuple{field("line", &Loose::line), field("names", &Loose::names),
                                              field("target", &Loose::target), field("by_key", &Loose::by_key)};
};
template <>
struct RecordTraits<Widths> {
    static constexpr std::string_view name = "Widths";
    static constexpr auto fields = std::tuple{field("a", &Widths::a, defaulted), field("b", &Widths::b, defaulted),
                                              field("c", &Widths::c, defaulted), field("d", &Widths::d, defaulted),
                                              field("e", &Widths::e, defaulted)};
};

namespace {

// Returns the error text of a read that has to fail. On an unexpected success it records a failure
// and returns an empty string, so the caller's comparison fails too and no absent error is
// touched.
template <class T>
std::string read_error(std::string_view text) {
    auto r = from_json<T>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().to_string();
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
    std::string out;
    append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / \xc3\xa9\xe2\x82\xac\"");
}

TEST(JsonWrite, NulByteIsEscaped) {
    std::string out;
    // The length is given because a view built from the bare literal would stop at the NUL and
    // hold only "a".
    append_json_string(out, std::string_view("a\0b", 3));
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndEmptyContainersStayShort) {
    // The second target has no line, which is written as `null`; the key is not dropped.
    Batch b{{{"a", 3}, {"b", std::nullopt}}, true};
    EXPECT_EQ(
        to_json_pretty(b),
        "{\n  \"targets\": [\n    {\n      \"path\": \"a\",\n      \"line\": 3\n    },\n    {\n      \"path\": \"b\",\n"
        "      \"line\": null\n    }\n  ],\n  \"amend\": true\n}");
    EXPECT_EQ(to_json_pretty(Batch{}), "{\n  \"targets\": [],\n  \"amend\": false\n}");
}

TEST(JsonWrite, IntegersAtTheirLimits) {
    // The two minimums are written as a subtraction because C++ has no negative literals: the
    // minus applies to a positive number, and 9223372036854775808 does not fit in a long long.
    Widths w{65535, 4294967295u, 18446744073709551615ull, -2147483647 - 1, -9223372036854775807ll - 1};
    EXPECT_EQ(to_json(w),
              "{\"a\":65535,\"b\":4294967295,\"c\":18446744073709551615,\"d\":-2147483648,\"e\":-9223372036854775808}");
    auto back = from_json<Widths>(to_json(w));
    ASSERT_TRUE(back.has_value());
    // The largest u64 has no exact double, the nearest being 18446744073709551616, so this
    // equality fails if the value passes through floating point on either way.
    EXPECT_EQ(back->c, w.c);
    EXPECT_EQ(back->e, w.e);
}

struct ReadCase {
    const char* name;
    const char* text;
    const char* error;  // nullptr: the read succeeds
};

// Columns count from 1 and point at the last character of the offending token. In the
// duplicate-key row the second `"root_path"` fills columns 19 to 29, hence 29; for `{}` the
// missing field is noticed at the closing brace, column 2.
TEST(JsonRead, RulesOfEveryRecord) {
    const ReadCase cases[] = {
        {"unknown key with nested value", R"({"root_path":"/a","extra":[1,{"x":null}]})", nullptr},
        {"keys in any order", R"({"z":1,"root_path":"/a"})", nullptr},
        {"surrounding white space", " \t\r\n{\"root_path\":\"/a\"}\n ", nullptr},
        {"duplicate declared key", R"({"root_path":"/a","root_path":"/b"})",
         "duplicate field `root_path` at line 1 column 29"},
        {"duplicate unknown key is fine", R"({"x":1,"x":2,"root_path":"/a"})", nullptr},
        {"missing required field", "{}", "missing field `root_path` at line 1 column 2"},
        {"null for a required field", R"({"root_path":null})",
         "root_path: invalid type: null, expected a string at line 1 column 17"},
        {"wrong kind", R"({"root_path":5})",
         "root_path: invalid type: integer `5`, expected a string at line 1 column 14"},
        {"trailing characters", R"({"root_path":"/a"} x)", "trailing characters at line 1 column 20"},
        {"not JSON", R"({"root_path":)", "EOF while parsing a value at line 1 column 13"},
        {"record as a string", R"("hello")",
         "invalid type: string \"hello\", expected struct CreateWorkspaceReq at line 1 column 7"},
        {"array form", R"(["/a"])", nullptr},
        {"array form too short", "[]",
         "invalid length 0, expected struct CreateWorkspaceReq with 1 element at line 1 column 2"},
        {"array form too long", R"(["/a","/b"])", "trailing characters at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto r = from_json<CreateWorkspaceReq>(c.text);
        if (!c.error) {
            // The assertion leaves the whole test on failure, which keeps the next line from
            // reading an absent value. The streamed `r.error()` is evaluated only when the
            // assertion fails, that is, when there is an error.
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(r->root_path, "/a") << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().to_string(), c.error) << c.name;
        }
    }
}

// The flag tells text that is not JSON from valid JSON that does not fit the record: a cut-off
// object sets it, a missing field does not.
TEST(JsonRead, SyntaxErrorsAreMarkedAsSuch) {
    auto bad = from_json<CreateWorkspaceReq>("{\"root_path\":");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().syntax);
    auto wrong = from_json<CreateWorkspaceReq>("{}");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_FALSE(wrong.error().syntax);
}

// Two kinds of refusal are kept apart. A whole number that fits 64 bits but not the field is an
// "invalid value", as 65536 is for u16. A fraction, an exponent, or 18446744073709551616, one past
// the u64 maximum, counts as floating point and is an "invalid type", so even `1e3` is refused
// although it equals 1000.
TEST(JsonRead, IntegerWidthsAndKinds) {
    const ReadCase cases[] = {
        {"fraction for an integer", R"({"b":1.5})",
         "b: invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
        {"exponent for an integer", R"({"b":1e3})",
         "b: invalid type: floating point `1e3`, expected u32 at line 1 column 8"},
        {"u16 out of range", R"({"a":65536})", "a: invalid value: integer `65536`, expected u16 at line 1 column 10"},
        {"negative unsigned", R"({"b":-1})", "b: invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {"u32 out of range", R"({"b":4294967296})",
         "b: invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {"beyond u64", R"({"c":18446744073709551616})",
         "c: invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 25"},
        {"i32 below range", R"({"d":-2147483649})",
         "d: invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
        {"i64 too large", R"({"e":9223372036854775808})",
         "e: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
        {"quoted integer", R"({"c":"5"})", "c: invalid type: string \"5\", expected u64 at line 1 column 8"},
        {"minus zero", R"({"b":-0})", nullptr},
        {"all defaulted", "{}", nullptr},
    };
    for (const auto& c : cases) {
        if (c.error) EXPECT_EQ(read_error<Widths>(c.text), c.error) << c.name;
        else EXPECT_TRUE(from_json<Widths>(c.text).has_value()) << c.name;
    }
}

// Matching is case-sensitive: `red` is refused where `Red` is a variant. A value that is no string
// gets a type error naming the enum instead of the list of variants.
TEST(JsonRead, EnumVariants) {
    EXPECT_EQ(read_error<Colours>(R"({"two":"Gamma","three":"Red"})"),
              "two: unknown variant `Gamma`, expected `Alpha` or `Beta` at line 1 column 14");
    EXPECT_EQ(read_error<Colours>(R"({"two":"Alpha","three":"red"})"),
              "three: unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 28");
    EXPECT_EQ(read_error<Colours>(R"({"two":1,"three":"Red"})"),
              "two: invalid type: integer `1`, expected enum Two at line 1 column 8");
    auto ok = from_json<Colours>(R"({"two":"Beta","three":"Blue"})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->two, Two::Beta);
    EXPECT_EQ(ok->three, Three::Blue);
}

TEST(JsonRead, NestedPathsAndDefaults) {
    // Indexes in the path count from 0, and the position is that of the inner object: column 35 is
    // the closing brace of the second target, where `path` is found to be missing.
    EXPECT_EQ(read_error<Batch>(R"({"targets":[{"path":"a"},{"line":2}]})"),
              "targets[1]: missing field `path` at line 1 column 35");
    EXPECT_EQ(read_error<Batch>(R"({"targets":[{"path":"a","line":-4}]})"),
              "targets[0].line: invalid value: integer `-4`, expected u32 at line 1 column 33");
    // The first target leaves `line` out and the second gives null; both forms must be accepted
    // for an optional field.
    auto b = from_json<Batch>(R"({"targets":[{"path":"a"},{"path":"b","line":null}]})");
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->amend);
    EXPECT_FALSE(b->targets[1].line.has_value());
    // Array form: a trailing defaulted field may be left out, an optional one may not.
    EXPECT_TRUE(from_json<Batch>(R"([[]])").has_value());
    EXPECT_EQ(read_error<Target>(R"(["a"])"),
              "invalid length 1, expected struct Target with 2 elements at line 1 column 5");
    EXPECT_EQ(read_error<Batch>(R"({"targets":{}})"),
              "targets: invalid type: map, expected a sequence at line 1 column 13");
}

TEST(JsonRead, SyntaxFailures) {
    const ReadCase cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"unterminated object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"bare word", "nope", "expected ident at line 1 column 2"},
        {"key not a string", "{a:1}", "key must be a string at line 1 column 2"},
        {"control character", "\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"second line", "{\n\"a\":1,}", "trailing comma at line 2 column 7"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
}

TEST(JsonRead, EscapesAndSurrogatesDecode) {
    // The raw literal hands the escapes to the parser undecoded. The pair d83d, de00 joins into
    // the one code point U+1F600, four bytes in UTF-8, where encoding each half alone would give
    // invalid text.
    auto r = parse_json(R"("\u00e9\ud83d\ude00\/\n")");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "\xc3\xa9\xf0\x9f\x98\x80/\n");
    // A low surrogate with no high one before it stands for no character, and the byte 0xff on the
    // next line can occur nowhere in UTF-8.
    EXPECT_FALSE(parse_json(R"("\ude00")").has_value());
    EXPECT_FALSE(parse_json("\"\xff\"").has_value());
}

TEST(JsonRead, DeepNestingIsRefusedNotCrashed) {
    // The brackets are never closed, so without a depth limit the outcome would be an end-of-input
    // error or an exhausted stack. The expected message shows that the limit stops the read first.
    std::string deep(100000, '[');
    auto r = parse_json(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// The general value sorts keys, so `amend` precedes `targets` and `line` precedes `path`, whereas
// `to_json` keeps the declared order.
TEST(JsonValue, KeysSortedByByte) {
    Batch b{{{"a", 1}}, false};
    EXPECT_EQ(to_value(b).dump(), R"({"amend":false,"targets":[{"line":1,"path":"a"}]})");
}

TEST(JsonRead, LenientValuesLeaveOutWhatTheyCannotTake) {
    // An empty `Loose` still writes its four keys, each as null, which makes "nothing was taken"
    // visible in the text.
    constexpr std::string_view kNothing = R"({"line":null,"names":null,"target":null,"by_key":null})";
    const struct {
        std::string_view value;
        std::string_view read;
    } cases[] = {
        {R"({"line":3,"names":["a",1,"b"],"target":{"path":"p"},"by_key":{"k":{"path":"q","line":2},"bad":{"line":1}}})",
         R"({"line":3,"names":["a",null,"b"],"target":{"path":"p","line":null},"by_key":{"bad":null,"k":{"path":"q","line":2}}})"},
        {R"({"line":-1,"names":"a","target":["p",1],"by_key":[],"other":1})", kNothing},
        {R"({"line":2.0,"target":{"path":5},"by_key":{"k":"p"}})",
         R"({"line":null,"names":null,"target":null,"by_key":{"k":null}})"},
        {R"({"line":4294967296,"names":[]})", R"({"line":null,"names":[],"target":null,"by_key":null})"},
        // Never by position, and nothing from a value that is no object.
        {R"([1,["a"],{"path":"p"},{}])", kNothing},
        {R"("text")", kNothing},
        {"null", kNothing},
    };
    // Each result is written back as JSON, so one string comparison covers the nested fields. In
    // the first row `bad` has no `path`, so its entry stays in the map with null; in the second,
    // `["p",1]` would pass as a strict `Target` but is not taken here.
    for (const auto& c : cases)
        EXPECT_EQ(to_json(lenient_from_value<Loose>(nlohmann::json::parse(c.value))), c.read) << c.value;
}

TEST(JsonRead, FromAGeneralValueAndMaps) {
    auto target = from_value<Target>(nlohmann::json::parse(R"({"path":"a","line":7,"x":[1]})"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "a");
    EXPECT_EQ(target->line, 7u);
    // A parsed value carries no text positions, so these messages keep the field path but end
    // without a line and column.
    EXPECT_EQ(from_value<Target>(nlohmann::json::parse(R"({"path":1})")).error().to_string(),
              "path: invalid type: integer `1`, expected a string");
    EXPECT_EQ(from_value<Widths>(nlohmann::json::parse(R"({"b":1.5})")).error().to_string(),
              "b: invalid type: floating point `1.5`, expected u32");
    using Counts = std::map<std::string, std::uint32_t>;
    EXPECT_EQ(from_json<Counts>(R"({"b":2,"a":1})").value(), (Counts{{"a", 1}, {"b", 2}}));
    // In a map every key is data, so a repeated one is an error, unlike the repeated unknown key
    // that a record ignores.
    EXPECT_EQ(read_error<Counts>(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
    EXPECT_EQ(read_error<Counts>(R"({"a":"x"})"), "a: invalid type: string \"x\", expected u32 at line 1 column 8");
    EXPECT_EQ(read_error<Counts>("[]"), "invalid type: sequence, expected a map at line 1 column 2");
}

}  // namespace
}  // namespace lurvik::proto
