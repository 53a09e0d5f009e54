// The agent endpoint over HTTP and through the standard-input bridge answer a message alike:
// the same line gives the same reply on both roads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "main/mcp_bridge.h"
#include "server/testing/test_daemon.h"

namespace lurvik {
namespace {

using nlohmann::json;

// Sends each line to one daemon twice, as an HTTP POST and through relay_lines, and holds both
// answers to the same expected text, so a change on either road fails by itself.
TEST(McpParity, HttpAndBridgeGiveOneReply) {
    testing::TestDaemon daemon(testing::served());
    // The parser stops at nesting level 128, so the bare brackets fail at column 128. Inside a
    // message the prefix takes 22 columns and its object one level, so the 127th bracket fails, at
    // column 149.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string too_deep_reply =
        R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})";
    const std::string no_id_reply =
        R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string line;
        std::string reply;
    };
    const Case cases[] = {
        {deep, too_deep_reply},
        {R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 149"},"id":null,"jsonrpc":"2.0"})"},
        // A number out of range has no form to echo.
        {R"({"jsonrpc":"2.0","id":1e999999,"method":"ping"})", no_id_reply},
        {R"({"jsonrpc":"2.0","id":-1e999999,"method":"tools/list"})", no_id_reply},
        {R"({"jsonrpc":"2.0","id":1e300,"method":"ping"})", R"({"id":1e+300,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
    };
    for (const auto& c : cases) {
        auto http = daemon.send(boost::beast::http::verb::post, "/api/v1/mcp", c.line);
        // A JSON-RPC error still comes with HTTP status 200; only the body tells it apart.
        EXPECT_EQ(http.status, 200u) << c.line.substr(0, 60) << ": " << http.body;
        EXPECT_EQ(http.body, c.reply) << c.line.substr(0, 60);

        // The bridge's input is framed by lines, and its reply ends with a newline that the HTTP
        // body lacks.
        std::istringstream in(c.line + "\n");
        std::ostringstream out;
        ASSERT_TRUE(relay_lines({"127.0.0.1", daemon.port()}, daemon.token(), any_peer, in, out));
        EXPECT_EQ(out.str(), c.reply + "\n") << c.line.substr(0, 60);
    }
}

}  // namespace
}  // namespace lurvik
