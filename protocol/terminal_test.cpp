// Terminal records and socket frames: exact bytes written, and which texts read.
#include "protocol/terminal.h"

#include <gtest/gtest.h>

#include "protocol/events.h"

namespace lurvik::proto::terminal {
namespace {

// Sample session shared by the tests below, built afresh on each call so a test can change its
// copy freely. Its values sit at the edges: a title with a two-byte UTF-8 letter and quotes that
// need escaping, 65535 as the largest u16, zero rows, a negative time and no exit code.
TerminalSessionInfo running() {
    return {"5f0c6d7e-8a1b-4c2d-9e3f-a0b1c2d3e4f5",
            "w1",
            "t\xc3\xa9rm \"1\"",
            "/tmp/x",
            "/bin/zsh",
            65535,
            0,
            -7,
            false,
            std::nullopt};
}

TEST(TerminalRecords, SessionAndServerFramesGolden) {
    // The literal is in three pieces because a raw string would keep `\xc3\xa9` as eight plain
    // characters. The expected text holds the letter as raw UTF-8 bytes, while the quotes in the
    // title are escaped. Field order counts too, as whole strings are compared.
    const std::string session =
        R"({"id":"5f0c6d7e-8a1b-4c2d-9e3f-a0b1c2d3e4f5","workspace_id":"w1","title":"t)"
        "\xc3\xa9"
        R"(rm \"1\"","cwd":"/tmp/x","shell":"/bin/zsh","cols":65535,"rows":0,"created_at_ms":-7,"exited":false,)"
        R"("exit_code":null})";
    EXPECT_EQ(to_json(running()), session);
    EXPECT_EQ(write_server_frame(server_frame::Meta{running()}),
              R"({"type":"Meta","payload":{"session":)" + session + "}}");
    // An exit without a code still writes the key, with null as its value.
    EXPECT_EQ(write_server_frame(server_frame::Exit{}), R"({"type":"Exit","payload":{"exit_code":null}})");
    // 2147483648 does not fit a 32-bit int, so the smallest value is reached by subtraction.
    EXPECT_EQ(write_server_frame(server_frame::Exit{-2147483647 - 1}),
              R"({"type":"Exit","payload":{"exit_code":-2147483648}})");
    // A variant without fields has no `payload` key at all, unlike the Exit frame with its null
    // code.
    EXPECT_EQ(write_server_frame(server_frame::Pong{}), R"({"type":"Pong"})");

    auto exited = running();
    exited.exited = true;
    exited.exit_code = 0;
    // Exit code 0 must come out as 0 and not as null. The closing brace in the searched text also
    // pins `exit_code` as the last field.
    EXPECT_NE(to_json(exited).find(R"("exited":true,"exit_code":0})"), std::string::npos);
}

TEST(TerminalRecords, SessionAndServerFramesReadBack) {
    auto info = from_json<TerminalSessionInfo>(to_json(running()));
    ASSERT_TRUE(info.has_value());
    // The records are compared through their JSON, so one line covers every written field,
    // including the null exit code.
    EXPECT_EQ(to_json(*info), to_json(running()));

    auto meta = from_json<TerminalServerFrame>(write_server_frame(server_frame::Meta{running()}));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(std::get<server_frame::Meta>(*meta).session.title, running().title);
    auto pong = from_json<TerminalServerFrame>(R"({"type":"Pong"})");
    ASSERT_TRUE(pong.has_value());
    // Pong is the third alternative, so reordering the variant's types breaks this check.
    EXPECT_EQ(pong->index(), 2u);
}

TEST(TerminalRecords, CloneIsDeep) {
    auto a = running();
    auto b = a.clone();
    // One string and one optional are changed in the clone; the source must still serialise
    // exactly like a fresh sample.
    b.title = "other";
    b.exit_code = 1;
    EXPECT_EQ(to_json(a), to_json(running()));
}

TEST(TerminalRecords, RequestBodies) {
    auto empty = from_json<CreateTerminalReq>("{}");
    ASSERT_TRUE(empty.has_value());
    // Tests presence, not value: each field left out must read as an empty optional.
    EXPECT_FALSE(empty->cwd || empty->title || empty->cols || empty->rows || empty->initial_command);
    auto null_cwd = from_json<CreateTerminalReq>(R"({"cwd":null})");
    ASSERT_TRUE(null_cwd.has_value());
    EXPECT_FALSE(null_cwd->cwd);
    // A zero that was sent must stay distinct from a field left out. Comparing the optional with 0
    // fails if it is empty.
    auto zero = from_json<CreateTerminalReq>(R"({"cols":0,"initial_command":"ls\n"})");
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->cols, 0);
    EXPECT_EQ(zero->initial_command, "ls\n");
    // A record can also arrive as an array, read by position: cwd, title, cols, rows,
    // initial_command. The nulls hold the places of title and the command, so 100 lands in cols
    // and 30 in rows.
    auto arr = from_json<CreateTerminalReq>(R"(["sub",null,100,30,null])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->cwd, "sub");
    EXPECT_EQ(arr->rows, 30);
    // Unknown keys are skipped together with their nested values, and key order does not matter.
    auto resize = from_json<ResizeTerminalReq>(R"({"rows":5,"foo":[1],"cols":10})");
    ASSERT_TRUE(resize.has_value());
    EXPECT_EQ(resize->cols, 10);
    EXPECT_EQ(resize->rows, 5);

    struct Fail {
        bool resize;
        std::string_view text;
        std::string_view message;
    };
    // Array lengths fail in two ways. Four elements for a five-field record give "invalid length
    // 4", whereas a sixth element is reported as trailing characters, the same message as for text
    // after a finished object. 70000 and -1 are integers outside 0 to 65535, hence "invalid
    // value"; 1.5 and "5" are the wrong kind, hence "invalid type".
    const Fail fails[] = {
        {false, R"({"cols":70000})", "invalid value: integer `70000`, expected u16"},
        {false, R"({"cols":-1})", "invalid value: integer `-1`, expected u16"},
        {false, R"({"rows":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {false, R"({"rows":"5"})", "invalid type: string \"5\", expected u16"},
        {false, R"({"cwd":"a","cwd":"b"})", "duplicate field `cwd`"},
        {false, R"(["a",null,null,null])", "invalid length 4, expected struct CreateTerminalReq with 5 elements"},
        {false, R"([null,null,null,null,null,null])", "trailing characters"},
        {false, R"({} x)", "trailing characters"},
        {true, R"({"cols":10})", "missing field `rows`"},
        {true, R"({"rows":10})", "missing field `cols`"},
        {true, R"({"cols":1,"rows":2,"cols":3})", "duplicate field `cols`"},
        {true, R"([10])", "invalid length 1, expected struct ResizeTerminalReq with 2 elements"},
        {true, R"([10,5,1])", "trailing characters"},
        {true, R"("10x5")", "invalid type: string \"10x5\", expected struct ResizeTerminalReq"},
    };
    for (const auto& f : fails) {
        // The two reads return different result types, so each arm reduces its own to the message
        // string.
        std::string message = f.resize ? from_json<ResizeTerminalReq>(f.text).error().message
                                       : from_json<CreateTerminalReq>(f.text).error().message;
        EXPECT_EQ(message, f.message) << f.text;
    }
}

// One text and its expected outcome. `variant` is the index in the frame union: 0 for Input, 1 for
// Resize, 2 for Ping. An empty `message` leaves the error text unchecked.
struct ReadCase {
    std::string_view text;
    int variant;  // -1: the frame is invalid
    std::string_view message;
};

TEST(TerminalClientFrame, ReadingRules) {
    // A frame is an object with its keys in either order, or a `[tag, payload]` array, and the tag
    // may also be written as `{"Resize":null}`. Ping takes a missing or null payload but not `{}`,
    // while Input and Resize insist on a map and refuse the positional array that a plain record
    // accepts. Variant names are case-sensitive.
    const ReadCase cases[] = {
        {R"({"type":"Input","payload":{"data":"ls\r"}})", 0, ""},
        {R"({"payload":{"data":"x","extra":1},"type":"Input"})", 0, ""},
        {R"(["Input",{"data":""}])", 0, ""},
        {R"({"type":"Resize","payload":{"cols":10,"rows":3}})", 1, ""},
        {R"({"type":{"Resize":null},"payload":{"rows":0,"cols":65535}})", 1, ""},
        {R"({"type":"Ping"})", 2, ""},
        {R"({"type":"Ping","payload":null})", 2, ""},
        {R"(["Ping",null])", 2, ""},
        {R"({"type":"Ping","payload":{}})", -1, "invalid type: map, expected unit variant TerminalClientFrame::Ping"},
        {R"({"type":"Input","payload":{}})", -1, "missing field `data`"},
        {R"({"type":"Input"})", -1, "missing field `payload`"},
        {R"({"type":"Input","payload":{"data":"a","data":"b"}})", -1, "duplicate field `data`"},
        {R"({"type":"Input","payload":"ls"})", -1,
         "invalid type: string \"ls\", expected struct variant TerminalClientFrame::Input"},
        {R"({"type":"Input","payload":null})", -1,
         "invalid type: null, expected struct variant TerminalClientFrame::Input"},
        {R"({"type":"Resize","payload":[10,3]})", -1,
         "invalid type: sequence, expected struct variant TerminalClientFrame::Resize"},
        {R"({"type":"Resize","payload":7})", -1,
         "invalid type: integer `7`, expected struct variant TerminalClientFrame::Resize"},
        {R"({"type":"Resize","payload":{"cols":10}})", -1, "missing field `rows`"},
        {R"({"type":"Resize","payload":{"cols":-1,"rows":3}})", -1, "invalid value: integer `-1`, expected u16"},
        {R"({"type":"input","payload":{"data":"x"}})", -1,
         "unknown variant `input`, expected one of `Input`, `Resize`, `Ping`"},
        {R"({"type":"Close"})", -1, "unknown variant `Close`, expected one of `Input`, `Resize`, `Ping`"},
        {R"({"payload":{"data":"x"}})", -1, "missing field `type`"},
        {R"({"type":"Ping","type":"Ping"})", -1, "duplicate field `type`"},
        {R"({"payload":null,"payload":null,"type":"Ping"})", -1, "duplicate field `payload`"},
        {R"(["Ping"])", -1, "invalid length 1, expected adjacently tagged enum TerminalClientFrame"},
        {R"(["Ping",null,null])", -1, "trailing characters"},
        {R"(hello)", -1, ""},  // no JSON at all: only invalidity matters
    };
    for (const auto& c : cases) {
        auto r = read_client_frame(c.text);
        if (c.variant >= 0) {
            // ASSERT rather than EXPECT, since the next line dereferences the result. The streamed
            // `r.error()` is evaluated only when the assertion fails.
            ASSERT_TRUE(r.has_value()) << c.text << " -> " << r.error().to_string();
            EXPECT_EQ(static_cast<int>(r->index()), c.variant) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            if (!c.message.empty()) {
                EXPECT_EQ(r.error().message, c.message) << c.text;
            }
        }
    }
    // The table checks only the variant index. Here rows precede cols in the text, so this proves
    // the values are matched by name.
    auto resize = read_client_frame(R"({"type":{"Resize":null},"payload":{"rows":0,"cols":65535}})");
    EXPECT_EQ(std::get<client_frame::Resize>(*resize).cols, 65535);
    EXPECT_EQ(std::get<client_frame::Resize>(*resize).rows, 0);
    auto input = read_client_frame(R"({"payload":{"data":"ls \u00e9\u0003"},"type":"Input"})");
    EXPECT_EQ(input_bytes(std::get<client_frame::Input>(*input)), "ls \xc3\xa9\x03");
}

TEST(TerminalClientFrame, PingOfEachUnionStaysItsOwn) {
    // Both unions have a `Ping`; each reads and names only its own.
    auto term = read_client_frame(R"({"type":"Ping","payload":1})");
    ASSERT_FALSE(term.has_value());
    EXPECT_EQ(term.error().message, "invalid type: integer `1`, expected unit variant TerminalClientFrame::Ping");
    // The same text goes to the other union's reader; only the union named in the message may
    // differ.
    auto ws = events::deserialize_client_ws_message(R"({"type":"Ping","payload":1})");
    ASSERT_FALSE(ws.has_value());
    EXPECT_EQ(ws.error().message, "invalid type: integer `1`, expected unit variant ClientWsMessage::Ping");
    EXPECT_EQ(read_client_frame(R"({"type":"Ping"})")->index(), 2u);
    EXPECT_EQ(events::deserialize_client_ws_message(R"({"type":"Ping"})")->index(), 2u);
}

TEST(TerminalBinaryFrames, BytesPassUnchanged) {
    // The length is passed because a plain C string would end at the embedded zero byte, leaving
    // just "a". The byte ff is never valid in UTF-8, so the chunk also shows that output is not
    // treated as text.
    const std::string chunk("a\0\x1b[31m\xff\r\n", 10);
    EXPECT_EQ(output_frame(chunk), chunk);
    // The explicit view selects the form of `input_bytes` for raw bytes, not the one taking a
    // decoded Input frame.
    EXPECT_EQ(input_bytes(std::string_view(chunk)), chunk);
}

}  // namespace
}  // namespace lurvik::proto::terminal
