/*
 * Pins the JSON-RPC replies of the MCP endpoint down to the byte, by feeding message texts to the
 * handler and comparing the serialised answer. The handler runs against an in-memory fake of the
 * daemon's services, so a test can also see whether a message had side effects. Small builders
 * assemble the long expected replies, and the last tests call the two serialisers directly for
 * text that needs escaping or is not valid UTF-8.
 */
#include "mcp/mcp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp/testing/mcp_test_support.h"

namespace lurvik::mcp {
namespace {

using nlohmann::json;
using testing::FakeAgentServices;
using testing::TempDir;

// The reply to one message text as the route would write it, or "(none)".
std::string answer(AgentServices& services, const std::string& message) {
    // json::parse throws on malformed text, so what reaches the handler here is valid JSON. An
    // empty reply means that nothing is to be sent back, which differs from an empty result.
    auto reply = handle_mcp_jsonrpc(services, json::parse(message));
    return reply ? serialize_compact(*reply) : "(none)";
}

// Spelled out in full so that a change to the served text fails the initialize cases. It is pasted
// into JSON unescaped below, so it must hold no double quote, backslash or line break.
const std::string kInstructions =
    "Lurvik v2 is the human user's live companion code editor and diff review workbench. Use "
    "lurvik_get_active_context to inspect what file/selection/line they are viewing, lurvik_list_review_notes and "
    "lurvik_resolve_review_note to read and resolve their inline diff/code review comments, "
    "lurvik_get_review_overview to check reviewed hunk progress, lurvik_search for fast repo search, and "
    "lurvik_reveal_file or lurvik_focus_review to steer their live Lurvik window.";

// id is raw JSON text and brings its own quotes if it is a string, while version is bare text and
// gets its quotes here. Members stand in alphabetical order because nlohmann::json keeps object
// keys sorted.
std::string initialize_reply(const std::string& id, const std::string& version) {
    return R"({"id":)" + id +
           R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
           kInstructions + R"(","protocolVersion":")" + version +
           R"(","serverInfo":{"name":"lurvik","version":"0.5.1"}}})";
}

// Dumping why escapes it, and substr then drops the outer quotes so that it can follow the fixed
// prefix: the quotes around 2.0 arrive as \"2.0\" in the reply. id is raw JSON, null where the
// request had no usable one.
std::string invalid(const std::string& id, const std::string& why) {
    return R"({"error":{"code":-32600,"message":"Invalid Request: )" +
           json(why).dump().substr(1, json(why).dump().size() - 2) + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

// Both sides are compared as text, so member order and spacing in reply count.
struct Case {
    const char* label;
    std::string request;
    std::string reply;
};

// The jsonrpc check comes before the silence kept for notifications: a notification with version
// 1.0 gets an error with id null, while a valid message without an id gets nothing. Names under
// notifications/ stay unanswered even with an id, but plain "notifications" is an unknown method.
// A batch drops the silent entries from its array, and if none is left there is no reply at all,
// not an empty array. An entry that is itself an array is refused, not unpacked.
TEST(McpEndpoint, RepliesByteForByte) {
    // A tools/call without a usable name is a protocol error, -32602, whereas an unknown tool or a
    // failing one is a normal result with isError true. The name is matched as sent, so a leading
    // space makes it unknown. For initialize, a known protocolVersion is echoed and anything else,
    // such as 2099-01-01 or a number, is answered with 2024-11-05.
    const std::vector<Case> cases = {
        {"ping, string id", R"({"method":"ping","jsonrpc":"2.0","id":"a"})",
         R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {"ping, fractional id", R"({"method":"ping","jsonrpc":"2.0","id":1.5})",
         R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {"id null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         invalid("null", "id must be a string or a number")},
        {"object id", R"({"jsonrpc":"2.0","id":{"z":1,"a":[true]},"method":"ping"})",
         invalid("null", "id must be a string or a number")},
        {"array id", R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
         invalid("null", "id must be a string or a number")},
        {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         invalid("null", "id must be a string or a number")},
        {"other jsonrpc", R"({"id":4,"jsonrpc":"1.0","method":"ping"})", invalid("4", "jsonrpc must be \"2.0\"")},
        {"missing jsonrpc", R"({"id":4,"method":"ping"})", invalid("4", "jsonrpc must be \"2.0\"")},
        {"jsonrpc a number", R"({"id":"x","jsonrpc":2.0,"method":"ping"})",
         invalid(R"("x")", "jsonrpc must be \"2.0\"")},
        {"notification of another jsonrpc", R"({"jsonrpc":"1.0","method":"notifications/initialized"})",
         invalid("null", "jsonrpc must be \"2.0\"")},
        {"a client's answer", R"({"jsonrpc":"2.0","id":9,"result":{}})", "(none)"},
        {"notification with an id", R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})", "(none)"},
        {"no id", R"({"jsonrpc":"2.0","method":"tools/list"})", "(none)"},
        {"no id, unknown method", R"({"jsonrpc":"2.0","method":"nope"})", "(none)"},
        {"batch of one", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
        {"batch, notifications answered by nothing",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
         R"(7,{"jsonrpc":"2.0","id":"b","method":"nope"}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},)" + invalid("null", "a message must be an object") +
             R"(,{"error":{"code":-32601,"message":"Method not found: nope"},"id":"b","jsonrpc":"2.0"}])"},
        {"batch of notifications", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", "(none)"},
        {"empty batch", "[]", invalid("null", "empty batch")},
        {"nested batch", R"([[{"jsonrpc":"2.0","id":1,"method":"ping"}]])",
         "[" + invalid("null", "a message must be an object") + "]"},
        {"bare string", R"("ping")", invalid("null", "a message must be an object")},
        {"capital P", R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
        {"only an id", R"({"jsonrpc":"2.0","id":1})", invalid("1", "method is missing")},
        {"method not a string", R"({"jsonrpc":"2.0","id":2,"method":7})", invalid("2", "method must be a string")},
        {"notifications without slash", R"({"jsonrpc":"2.0","id":3,"method":"notifications"})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications"},"id":3,"jsonrpc":"2.0"})"},
        {"initialize known",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
         initialize_reply("1", "2025-03-26")},
        {"initialize older known",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         initialize_reply("1", "2024-11-05")},
        {"initialize unknown",
         R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
         initialize_reply(R"("i")", "2024-11-05")},
        {"initialize number version",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":20250326}})",
         initialize_reply("1", "2024-11-05")},
        {"initialize without params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         initialize_reply("1", "2024-11-05")},
        {"initialize array params", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":["2025-03-26"]})",
         initialize_reply("1", "2024-11-05")},
        {"prompts", R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})",
         R"({"id":5,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {"resources", R"({"jsonrpc":"2.0","id":6,"method":"resources/list","params":null})",
         R"({"id":6,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {"tool name a number", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":5}})",
         R"({"error":{"code":-32602,"message":"missing tool name in tools/call"},"id":7,"jsonrpc":"2.0"})"},
        {"tools/call without params", R"({"jsonrpc":"2.0","id":8,"method":"tools/call"})",
         R"({"error":{"code":-32602,"message":"missing tool name in tools/call"},"id":8,"jsonrpc":"2.0"})"},
        {"tools/call with array params", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":["lurvik_search"]})",
         R"({"error":{"code":-32602,"message":"missing tool name in tools/call"},"id":9,"jsonrpc":"2.0"})"},
        {"tool name with a leading space",
         R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":" lurvik_search"}})",
         R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"Error: unknown MCP tool:  lurvik_search","type":"text"}],"isError":true}})"},
        {"tool failing inside the result",
         R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"lurvik_resolve_review_note"}})",
         R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"Error: note_id is required","type":"text"}],"isError":true}})"},
        {"tools/call notification does not run",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"lurvik_open_workspace","arguments":{"root_path":"/"}}})",
         "(none)"},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps the state left by one from reaching the next.
        FakeAgentServices services;
        EXPECT_EQ(answer(services, c.request), c.reply) << c.label;
        // No case may leave a trace. The last one names a directory that exists, /, so the fake
        // would hold a workspace if a tools/call without an id were run.
        EXPECT_TRUE(services.workspaces.empty() && services.emitted.empty()) << c.label;
    }
}

// Tool output is JSON carried inside a JSON string: it is printed with an indent of two and then
// escaped again, so its line breaks show as \n in the reply.
TEST(McpEndpoint, ToolResultIsIndentedSortedJsonInsideTheReply) {
    TempDir dir;
    FakeAgentServices services;
    // The fake numbers from 1, which gives the ws-1 in the expected text.
    services.add_workspace(dir.path());
    // The leading slash of /src/a.txt is gone in the answer, and the baseline that was not given
    // is reported as null.
    EXPECT_EQ(
        answer(
            services,
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"lurvik_focus_review","arguments":{"file_path":"/src/a.txt","line":7}}})"),
        R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"baseline_ref\": null,\n  \"file_path\": \"src/a.txt\",\n  \"focused\": true,\n  \"line\": 7,\n  \"mode\": \"review\",\n  \"workspace_id\": \"ws-1\"\n}","type":"text"}],"isError":false}})");
}

TEST(McpEndpoint, ToolCallWithoutArgumentsRunsWithDefaults) {
    FakeAgentServices services;
    auto reply = handle_mcp_jsonrpc(
        services,
        json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"lurvik_get_active_context"}})"));
    // Ends the test here if there is no reply, since the lines below dereference it.
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"]["isError"], false);
    // With no workspace and no live client in the fake, the missing values are written as null
    // instead of being left out.
    EXPECT_EQ((*reply)["result"]["content"][0]["text"],
              "{\n  \"active_context\": null,\n  \"has_live_client\": false,\n  \"open_review_notes_count\": 0,\n"
              "  \"workspace\": null\n}");
}

TEST(McpEndpoint, ToolsListHasTheTenToolsInOrder) {
    FakeAgentServices services;
    auto reply = handle_mcp_jsonrpc(
        services, json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})"));
    ASSERT_TRUE(reply);
    const auto& tools = (*reply)["result"]["tools"];
    // Asserted, not just expected: indexing a const json array past its end, as tools[9] would on
    // a shorter list, is undefined behaviour.
    ASSERT_EQ(tools.size(), 10u);
    EXPECT_EQ(tools[0]["name"], "lurvik_get_active_context");
    EXPECT_EQ(tools[9]["name"], "lurvik_search");
    // The cursor sent in params changes nothing, and tools is the sole member of the result, so a
    // client is not told to ask for another page.
    EXPECT_EQ((*reply)["result"].size(), 1u) << "no paging cursor";
}

// The value of c is é, the control character U+0001, a quote, a backslash and a slash. The é stays
// as UTF-8, the next three are escaped and the slash is left plain. Empty containers print as {}
// and [] with no line break inside.
TEST(McpEndpoint, ToolTextKeepsUnicodeAndEscapesControls) {
    EXPECT_EQ(tool_result_text(json::parse(R"({"b":[],"a":{},"c":"é\u0001\"\\/"})")),
              "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": \"é\\u0001\\\"\\\\/\"\n}");
    EXPECT_EQ(tool_result_text(json::array()), "[]");
}

TEST(McpEndpoint, TextThatIsNotUtf8FallsBackToCompactWithReplacement) {
    // The space after \xFF ends the hex escape; a b directly behind it would be read as another
    // hex digit.
    json value = {{"line", std::string("bad \xFF byte")}, {"n", 1}};
    // EF BF BD is U+FFFD in UTF-8, put in place of the one bad byte. The indent is lost as well,
    // so both serialisers give the same text here.
    EXPECT_EQ(tool_result_text(value), "{\"line\":\"bad \xEF\xBF\xBD byte\",\"n\":1}");
    EXPECT_EQ(serialize_compact(value), "{\"line\":\"bad \xEF\xBF\xBD byte\",\"n\":1}");
}

}  // namespace
}  // namespace lurvik::mcp
