// Event channel records: exact envelope bytes, the context's value form, and
// every reading rule of client messages.
#include "protocol/events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lurvik::proto::events {
namespace {

// Fills the record by position, so the values must follow the member order of TerminalSessionInfo.
// The TerminalUpdated case below shows where they land, e.g. 80 as cols, 24 as rows and false as
// exited. The cwd holds a two-byte UTF-8 letter, and the empty last member must come out as
// "exit_code":null.
terminal::TerminalSessionInfo sample_session() {
    return {"5f0c6d7e-8a1b-4c2d-9e3f-a0b1c2d3e4f5",
            "w1",
            "zsh",
            "/home/u/r\xc3\xa9po",
            "/bin/zsh",
            80,
            24,
            1700000000123,
            false,
            std::nullopt};
}

// Whole strings are compared, so a moved key, an added space or an omitted null fails here. The
// table has at least one case for each ServerEvent alternative; a new alternative should get its
// own row. The largest seq, 18446744073709551615, would come out wrong if it passed through a
// signed or floating-point number.
TEST(ServerEventEnvelope, GoldenBytes) {
    struct Case {
        ServerEventEnvelope envelope;
        std::string_view text;
    };
    const Case cases[] = {
        {{0, 1700000000000, std::nullopt, server_event::Hello{0, "0.5.1"}},
         R"({"seq":0,"timestamp_ms":1700000000000,"workspace_id":null,)"
         R"("event":{"type":"Hello","payload":{"current_seq":0,"version":"0.5.1"}}})"},
        {{7, -1, "w1", server_event::GitStateChanged{}},
         R"({"seq":7,"timestamp_ms":-1,"workspace_id":"w1","event":{"type":"GitStateChanged"}})"},
        {{18446744073709551615ull, -9223372036854775807 - 1, "w1", server_event::ReviewStateChanged{}},
         R"({"seq":18446744073709551615,"timestamp_ms":-9223372036854775808,"workspace_id":"w1",)"
         R"("event":{"type":"ReviewStateChanged","payload":{"file_path":null}}})"},
        {{3, 5, "w1", server_event::ReviewNotesChanged{"src/a.rs"}},
         R"({"seq":3,"timestamp_ms":5,"workspace_id":"w1",)"
         R"("event":{"type":"ReviewNotesChanged","payload":{"file_path":"src/a.rs"}}})"},
        {{4, 5, "w1", server_event::FsChanged{{"a\x01\x1f\tb\n\"q\"\\", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac\x7f", ""}}},
         "{\"seq\":4,\"timestamp_ms\":5,\"workspace_id\":\"w1\",\"event\":{\"type\":\"FsChanged\",\"payload\":"
         "{\"paths\":[\"a\\u0001\\u001f\\tb\\n\\\"q\\\"\\\\\",\"d\xc3\xa9j\xc3\xa0/\xe2\x82\xac\x7f\",\"\"]}}}"},
        {{5, 5, "w1", server_event::FsChanged{}},
         R"({"seq":5,"timestamp_ms":5,"workspace_id":"w1","event":{"type":"FsChanged","payload":{"paths":[]}}})"},
        {{6, 5, "w1", server_event::FileExternalModified{"a.txt", "e3b0c442"}},
         R"({"seq":6,"timestamp_ms":5,"workspace_id":"w1",)"
         R"("event":{"type":"FileExternalModified","payload":{"path":"a.txt","disk_hash":"e3b0c442"}}})"},
        {{8, 5, std::nullopt, server_event::UiNavigate{"w1", "code", "src/main.rs", std::nullopt, std::nullopt}},
         R"({"seq":8,"timestamp_ms":5,"workspace_id":null,"event":{"type":"UiNavigate","payload":)"
         R"({"workspace_id":"w1","mode":"code","file_path":"src/main.rs","line":null,"baseline_ref":null}}})"},
        {{9, 5, std::nullopt, server_event::UiNavigate{"w1", "review", std::nullopt, 4294967295u, "HEAD~1"}},
         R"({"seq":9,"timestamp_ms":5,"workspace_id":null,"event":{"type":"UiNavigate","payload":)"
         R"({"workspace_id":"w1","mode":"review","file_path":null,"line":4294967295,"baseline_ref":"HEAD~1"}}})"},
        {{10, 5, "w1", server_event::TerminalUpdated{sample_session()}},
         R"({"seq":10,"timestamp_ms":5,"workspace_id":"w1","event":{"type":"TerminalUpdated","payload":{"session":)"
         R"({"id":"5f0c6d7e-8a1b-4c2d-9e3f-a0b1c2d3e4f5","workspace_id":"w1","title":"zsh","cwd":"/home/u/r)"
         "\xc3\xa9"
         R"(po","shell":"/bin/zsh","cols":80,"rows":24,"created_at_ms":1700000000123,"exited":false,"exit_code":null}}}})"},
        {{11, 5, "w1", server_event::TerminalRemoved{"5f0c"}},
         R"({"seq":11,"timestamp_ms":5,"workspace_id":"w1","event":{"type":"TerminalRemoved","payload":{"session_id":"5f0c"}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.envelope.serialize(), c.text);
        // The event object is its own JSON value: GitStateChanged holds only `type`.
        auto v = to_value(c.envelope);
        // Index 3 is GitStateChanged, counting from Hello at 0. Inserting or moving an alternative
        // before it in ServerEvent means changing the 3 here and in the next check.
        EXPECT_EQ(v["event"].contains("payload"), c.envelope.event.index() != 3);
        // Catches stray keys as well as a lost event: v is not const, so v["event"] on an absent
        // key would insert null, whose size is 0 and matches neither 1 nor 2.
        EXPECT_EQ(v["event"].size(), c.envelope.event.index() == 3 ? 1u : 2u);
    }
}

// Alters the copy and then inspects the source. The first half covers a list and an optional
// string, the second a nested session record.
TEST(ServerEventEnvelope, CloneSharesNothing) {
    ServerEventEnvelope fs{1, 2, "w1", server_event::FsChanged{{"a", "b"}}};
    auto copy = fs.clone();
    std::get<server_event::FsChanged>(copy.event).paths.push_back("c");
    // Appending might only reallocate the copy's storage; overwriting an element in place would
    // also reveal a shared buffer. The copy ends as z, b, c while the source must still read a, b.
    std::get<server_event::FsChanged>(copy.event).paths[0] = "z";
    copy.workspace_id = "w2";
    EXPECT_EQ(std::get<server_event::FsChanged>(fs.event).paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fs.workspace_id, "w1");

    ServerEventEnvelope term{1, 2, "w1", server_event::TerminalUpdated{sample_session()}};
    // The text taken before cloning stands for the full state of the source, so a change leaking
    // into any serialized field is noticed without comparing fields one by one.
    const std::string before = term.serialize();
    auto tcopy = term.clone();
    // Must be a reference into tcopy: with a plain auto the writes below would hit a local
    // session, and the test would pass without testing the clone.
    auto& s = std::get<server_event::TerminalUpdated>(tcopy.event).session;
    s.title = "vim";
    s.exited = true;
    s.exit_code = 3;
    EXPECT_EQ(term.serialize(), before);
}

// Initialized by position, in the order the members are declared: the numbers 10, 0, 3, 4 are
// cursor_line, cursor_column, selection_start_line and selection_end_line. No optional is left
// empty, and the column of 0 checks that a present zero is not taken for an absent value. Three
// tests' expected texts spell out these same values, so change them together.
ActiveEditorContext full_context() {
    return {"w1", "review", "src/a.rs", {"src/a.rs", "b.md"}, 10, 0, 3, 4, "l\xc3\xa9t x", "main", -42};
}

// The keys come out alphabetically, active_file first and workspace_id last, although workspace_id
// is declared first. nlohmann::json keeps object members in a sorted map by default, so the
// declaration order is lost here, unlike in the envelope's text.
TEST(ActiveEditorContext, ValueFormSortsKeysAndKeepsNulls) {
    EXPECT_EQ(full_context().serialize().dump(),
              R"({"active_file":"src/a.rs","cursor_column":0,"cursor_line":10,"mode":"review",)"
              R"("open_files":["src/a.rs","b.md"],"review_baseline":"main","selected_text":"l)"
              "\xc3\xa9"
              R"(t x","selection_end_line":4,"selection_start_line":3,"updated_at_ms":-42,"workspace_id":"w1"})");
    // Everything but mode keeps its default, so the eight optionals must appear as null, the list
    // as [] and the time as 0. No key may be dropped.
    ActiveEditorContext bare;
    bare.mode = "code";
    EXPECT_EQ(bare.serialize().dump(),
              R"({"active_file":null,"cursor_column":null,"cursor_line":null,"mode":"code","open_files":[],)"
              R"("review_baseline":null,"selected_text":null,"selection_end_line":null,)"
              R"("selection_start_line":null,"updated_at_ms":0,"workspace_id":null})");
}

TEST(ActiveEditorContext, ReadsObjectAndArrayForms) {
    auto obj = ActiveEditorContext::deserialize(
        R"({"updated_at_ms":-42,"review_baseline":"main","selected_text":"l\u00e9t x","selection_end_line":4,)"
        R"("selection_start_line":3,"cursor_column":0,"cursor_line":10,"open_files":["src/a.rs","b.md"],)"
        R"("active_file":"src/a.rs","mode":"review","workspace_id":"w1","extra":{"a":[1]}})");
    ASSERT_TRUE(obj.has_value()) << obj.error().to_string();
    // The struct declares no operator==, so the two contexts are compared through their JSON
    // values, which cover all 11 fields.
    EXPECT_EQ(obj->serialize(), full_context().serialize());

    // Without keys, position alone tells the four numbers apart. Swapping two of those entries in
    // the traits would still read without error, and just the comparison below would notice.
    auto arr = ActiveEditorContext::deserialize(
        R"(["w1","review","src/a.rs",["src/a.rs","b.md"],10,0,3,4,"l\u00e9t x","main",-42])");
    ASSERT_TRUE(arr.has_value()) << arr.error().to_string();
    EXPECT_EQ(arr->serialize(), full_context().serialize());

    // In the array form an absent optional still needs a null to hold its place. Leaving one out
    // shortens the array to 10 values, which ReadingRules expects to fail.
    auto nulls = ActiveEditorContext::deserialize(R"([null,"code",null,[],null,null,null,null,null,null,0])");
    ASSERT_TRUE(nulls.has_value()) << nulls.error().to_string();
    EXPECT_FALSE(nulls->workspace_id);
    EXPECT_FALSE(nulls->cursor_line);
}

// One reading case: the text, and either the variant read or the failure's message.
struct ReadCase {
    std::string_view text;
    // Otherwise the index in ClientWsMessage: 0 is Subscribe, 1 ReportActiveContext, 2 Ping.
    int variant;  // -1: the read fails
    // Left empty and not looked at when the read should succeed.
    std::string_view message;
};

// Many rules are tried with payload both after and before type. When payload comes first, its
// expected shape is not known until the tag has been read, so these pairs check that both routes
// end in the same result. For example, a context holding just mode fails with "missing field
// `open_files`" either way.
TEST(ClientWsMessage, ReadingRules) {
    // The list follows the order of ClientWsMessage, so adding or moving a variant changes this
    // text. Tags match by exact case, which is why `subscribe` counts as unknown.
    constexpr std::string_view kUnknown = "expected one of `Subscribe`, `ReportActiveContext`, `Ping`";
    // The two composed messages are named variables because ReadCase stores views. Built as
    // temporaries inside the table, they would be destroyed once its declaration ends, leaving
    // message dangling during the loop.
    const std::string unknown_lower = "unknown variant `subscribe`, " + std::string(kUnknown);
    const std::string unknown_pong = "unknown variant `Pong`, " + std::string(kUnknown);
    // Inputs with two faults pin down which one is reported. ["Pong"] is both unknown and too
    // short, and the unknown tag wins; ["Ping"] has a valid tag, so its length of 1 is the error.
    // Number cases sit just past a limit: 4294967296 is one above the u32 maximum and
    // 9223372036854775808 one above the i64 maximum. Out-of-range integers give "invalid value",
    // whereas 1.5 and even 2.0 give "invalid type", since a fraction part makes them floating
    // point.
    const ReadCase cases[] = {
        // Ping: payload absent or null, either order, tag as string or {"Ping":null}.
        {R"({"type":"Ping"})", 2, ""},
        {R"({"type":"Ping","payload":null})", 2, ""},
        {R"({"payload":null,"type":"Ping"})", 2, ""},
        {R"({"type":{"Ping":null}})", 2, ""},
        {R"(["Ping",null])", 2, ""},
        {R"({"type":"Ping","payload":{}})", -1, "invalid type: map, expected unit variant ClientWsMessage::Ping"},
        {R"({"payload":[],"type":"Ping"})", -1, "invalid type: sequence, expected unit variant ClientWsMessage::Ping"},
        {R"(["Ping",0])", -1, "invalid type: integer `0`, expected unit variant ClientWsMessage::Ping"},
        // Subscribe payload rules.
        {R"({"type":"Subscribe","payload":{}})", 0, ""},
        {R"({"payload":{"since_seq":5,"x":1},"v":2,"type":"Subscribe"})", 0, ""},
        {R"({"a":[1,{"type":1}],"type":"Subscribe","b":{},"payload":{"workspace_id":null},"c":null})", 0, ""},
        {R"(["Subscribe",{"workspace_id":"w1","since_seq":18446744073709551615}])", 0, ""},
        {R"({"type":"Subscribe"})", -1, "missing field `payload`"},
        {R"({"type":"Subscribe","payload":null})", -1,
         "invalid type: null, expected struct variant ClientWsMessage::Subscribe"},
        {R"({"type":"Subscribe","payload":[null,null]})", -1,
         "invalid type: sequence, expected struct variant ClientWsMessage::Subscribe"},
        {R"({"type":"Subscribe","payload":true})", -1,
         "invalid type: boolean `true`, expected struct variant ClientWsMessage::Subscribe"},
        {R"({"type":"Subscribe","payload":{"since_seq":-1}})", -1, "invalid value: integer `-1`, expected u64"},
        {R"({"type":"Subscribe","payload":{"since_seq":1.5}})", -1, "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"Subscribe","payload":{"since_seq":1,"since_seq":2}})", -1, "duplicate field `since_seq`"},
        {R"({"type":"Subscribe","payload":{"workspace_id":"a","workspace_id":null}})", -1,
         "duplicate field `workspace_id`"},
        // Tags.
        {R"({"type":"subscribe","payload":{}})", -1, unknown_lower},
        {R"({"type":{"Pong":null}})", -1, unknown_pong},
        {R"({"type":5})", -1, "expected value"},
        {R"({"type":null})", -1, "expected value"},
        {R"({"type":{}})", -1, "expected value"},
        {R"({"type":{"Ping":null,"x":null}})", -1, "expected value"},
        {R"({"type":{"Ping":1}})", -1, "invalid type: integer `1`, expected unit"},
        {R"([5,null])", -1, "invalid type: integer `5`, expected variant identifier"},
        {R"([{"Ping":null},null])", -1, "invalid type: map, expected variant identifier"},
        {R"(["Pong"])", -1, unknown_pong},
        // Missing and repeated members.
        {R"({})", -1, "missing field `type`"},
        {R"({"payload":{}})", -1, "missing field `type`"},
        {R"({"x":1})", -1, "missing field `type`"},
        {R"({"type":"Ping","type":"Ping"})", -1, "duplicate field `type`"},
        {R"({"type":"Subscribe","payload":{},"type":"Ping"})", -1, "duplicate field `type`"},
        {R"({"type":"Subscribe","payload":{},"payload":{}})", -1, "duplicate field `payload`"},
        {R"({"payload":{},"payload":{},"type":"Subscribe"})", -1, "duplicate field `payload`"},
        {R"({"payload":{},"type":"Subscribe","type":"Ping"})", -1, "duplicate field `type`"},
        {R"({"payload":{},"type":"Subscribe","payload":{}})", -1, "duplicate field `payload`"},
        {R"({"type":"Ping","x":1,"payload":null,"payload":null})", -1, "duplicate field `payload`"},
        // A payload error wins over a later duplicate, in either order.
        {R"({"type":"Subscribe","payload":3,"type":"Ping"})", -1,
         "invalid type: integer `3`, expected struct variant ClientWsMessage::Subscribe"},
        // Array form.
        {R"([])", -1, "invalid length 0, expected adjacently tagged enum ClientWsMessage"},
        {R"(["Ping"])", -1, "invalid length 1, expected adjacently tagged enum ClientWsMessage"},
        {R"(["Subscribe"])", -1, "invalid length 1, expected adjacently tagged enum ClientWsMessage"},
        {R"(["Ping",null,1])", -1, "trailing characters"},
        // Other kinds of value.
        {R"("Ping")", -1, "invalid type: string \"Ping\", expected adjacently tagged enum ClientWsMessage"},
        {R"(null)", -1, "invalid type: null, expected adjacently tagged enum ClientWsMessage"},
        {R"(1)", -1, "invalid type: integer `1`, expected adjacently tagged enum ClientWsMessage"},
        {R"({"type":"Ping"} x)", -1, "trailing characters"},
        // ReportActiveContext and its context.
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[],"updated_at_ms":0}}})", 1,
         ""},
        {R"({"payload":{"x":1,"context":{"updated_at_ms":0,"open_files":[],"mode":"code"}},"type":"ReportActiveContext"})",
         1, ""},
        {R"(["ReportActiveContext",{"context":[null,"code",null,[],null,null,null,null,null,null,0]}])", 1, ""},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[],"updated_at_ms":0,)"
         R"("cursor_line":null}}})",
         1, ""},
        {R"({"type":"ReportActiveContext"})", -1, "missing field `payload`"},
        {R"({"type":"ReportActiveContext","payload":{}})", -1, "missing field `context`"},
        {R"({"type":"ReportActiveContext","payload":[]})", -1,
         "invalid type: sequence, expected struct variant ClientWsMessage::ReportActiveContext"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code"}}})", -1, "missing field `open_files`"},
        {R"({"payload":{"context":{"mode":"code"}},"type":"ReportActiveContext"})", -1, "missing field `open_files`"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"updated_at_ms":0}}})", -1, "missing field `mode`"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[]}}})", -1,
         "missing field `updated_at_ms`"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"a","mode":"b"}}})", -1,
         "duplicate field `mode`"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"c","open_files":[],"updated_at_ms":0},)"
         R"("context":{}}})",
         -1, "duplicate field `context`"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[],"updated_at_ms":0,)"
         R"("cursor_line":-1}}})",
         -1, "invalid value: integer `-1`, expected u32"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[],"updated_at_ms":0,)"
         R"("cursor_line":4294967296}}})",
         -1, "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"code","open_files":[],"updated_at_ms":0,)"
         R"("selection_end_line":2.0}}})",
         -1, "invalid type: floating point `2.0`, expected u32"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":null}}})", -1,
         "invalid type: null, expected a string"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"c","open_files":[null]}}})", -1,
         "invalid type: null, expected a string"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"c","open_files":"a"}}})", -1,
         "invalid type: string \"a\", expected a sequence"},
        {R"({"type":"ReportActiveContext","payload":{"context":{"mode":"c","open_files":[],)"
         R"("updated_at_ms":9223372036854775808}}})",
         -1, "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"ReportActiveContext","payload":{"context":"x"}})", -1,
         "invalid type: string \"x\", expected struct ActiveEditorContext"},
        {R"({"type":"ReportActiveContext","payload":{"context":null}})", -1,
         "invalid type: null, expected struct ActiveEditorContext"},
        {R"({"type":"ReportActiveContext","payload":{"context":[null,"code",null,[],null,null,null,null,null,null]}})",
         -1, "invalid length 10, expected struct ActiveEditorContext with 11 elements"},
        {R"({"type":"ReportActiveContext","payload":{"context":[]}})", -1,
         "invalid length 0, expected struct ActiveEditorContext with 11 elements"},
        {R"({"type":"ReportActiveContext","payload":{"context":[null,"code",null,[],null,null,null,null,null,null,0,1]}})",
         -1, "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_client_ws_message(c.text);
        if (c.variant >= 0) {
            // ASSERT rather than EXPECT, because the next line dereferences r, which holds no
            // message after a failed read. A failed ASSERT leaves the test function, so the
            // remaining cases are not run; the printed text tells which case stopped it.
            ASSERT_TRUE(r.has_value()) << c.text << " -> " << r.error().to_string();
            // Checks just which variant was chosen; the values read are covered by
            // ReadValuesAndErrorPlaces.
            EXPECT_EQ(static_cast<int>(r->index()), c.variant) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            // Compares the bare message, without the path and position that to_string() adds, so
            // the table need not state columns.
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
}

TEST(ClientWsMessage, ReadValuesAndErrorPlaces) {
    // Here the payload precedes the tag, and the unknown members x and v lie at both levels;
    // since_seq must still reach the Subscribe record.
    auto sub = deserialize_client_ws_message(R"({"payload":{"since_seq":5,"x":1},"v":2,"type":"Subscribe"})");
    ASSERT_TRUE(sub.has_value());
    // Comparing an optional with a plain value is false when the optional is empty, so this checks
    // presence and value at once.
    EXPECT_EQ(std::get<client_ws::Subscribe>(*sub).since_seq, 5u);
    EXPECT_FALSE(std::get<client_ws::Subscribe>(*sub).workspace_id);

    auto arr = deserialize_client_ws_message(R"(["Subscribe",{"workspace_id":"w1","since_seq":18446744073709551615}])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(std::get<client_ws::Subscribe>(*arr).workspace_id, "w1");
    // A detour through double would round this to 18446744073709551616, so equality shows that all
    // 64 bits were kept.
    EXPECT_EQ(std::get<client_ws::Subscribe>(*arr).since_seq, 18446744073709551615ull);

    // Mixes the ways an optional can arrive: workspace_id with a value, cursor_line as an explicit
    // null, and others such as active_file not at all.
    auto ctx = deserialize_client_ws_message(
        R"({"type":"ReportActiveContext","payload":{"context":{"mode":"git","open_files":["a","b"],"updated_at_ms":-3,)"
        R"("workspace_id":"w9","cursor_line":null,"selected_text":"\u0001"}}})");
    ASSERT_TRUE(ctx.has_value());
    const auto& c = std::get<client_ws::ReportActiveContext>(*ctx).context;
    EXPECT_EQ(c.mode, "git");
    EXPECT_EQ(c.open_files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.updated_at_ms, -3);
    EXPECT_EQ(c.workspace_id, "w9");
    EXPECT_FALSE(c.cursor_line);
    EXPECT_EQ(c.selected_text, "\x01");

    // Field errors name their path and where reading stopped.
    auto bad = deserialize_client_ws_message(
        "{\"type\":\"ReportActiveContext\",\n\"payload\":{\"context\":{\"cursor_line\":-1}}}");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(),
              "payload.context.cursor_line: invalid value: integer `-1`, expected u32 at line 2 column 38");
    auto dup = deserialize_client_ws_message(R"({"type":"Ping","type":"Ping"})");
    ASSERT_FALSE(dup.has_value());
    // A fault at the top level has no path in front. The first member with its comma ends at
    // column 15 and the second "type" fills columns 16 to 21, so the error is placed at the
    // closing quote of the repeated key, before its value is read.
    EXPECT_EQ(dup.error().to_string(), "duplicate field `type` at line 1 column 21");
}

}  // namespace
}  // namespace lurvik::proto::events
