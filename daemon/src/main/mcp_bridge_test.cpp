/*
 * Tests the bridge from single exchanges up to the built executable. The early tests call the
 * functions in process against FakeHttpServer, with daemon_handler answering as a daemon would and
 * any_peer as the connection check. The tests on finding or starting a daemon add daemon.json
 * files and SocketsHeldAs, which lets this process pass for pid 4242. The process tests run
 * lurvik-daemon --mcp through BridgeProcess, which checks real processes, so a
 * StandInDaemonProcess holds the listener that daemon.json names. Tests that need Node or a
 * serving executable skip when it is missing.
 */
#include "main/mcp_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "base/text_utf8.h"
#include "mcp/mcp.h"
#include "mcp/mcp_tools.h"
#include "mcp/testing/mcp_test_support.h"

namespace lurvik {

using mcp::DaemonEndpoint;
using mcp::serialize_compact;
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using testing::FakeAgentServices;
using testing::FakeHttpServer;
using testing::StandInDaemonProcess;
using testing::TempDir;
using namespace std::chrono_literals;

// Expects a message with a blank line after its headers; the + 4 steps over the four bytes of CR
// LF CR LF.
std::string body_of(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

// The length is counted from the body as given, padding spaces included, so the header matches
// whatever text a test passes in.
std::string http(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\nconnection: close\r\n\r\n" + body;
}

// The pid is the part the proof depends on: it is compared with the pid in daemon.json.
std::string health_body(long pid) { return R"({"status":"ok","version":"0.5.1","pid":)" + std::to_string(pid) + "}"; }

// Answers the health probe (as process `pid`) and runs the real endpoint over fake
// engines, refusing a request without the expected bearer token.
FakeHttpServer::Handler daemon_handler(
    FakeAgentServices& services, std::function<std::string()> token, std::function<long()> pid = [] { return 0L; }) {
    // services is held by reference and must outlive the server. token and pid are called anew for
    // each request, so a test may settle their values after the server has started.
    return [&services, token, pid](const std::string& raw) -> std::optional<std::string> {
        if (raw.starts_with("GET /api/v1/health ")) return http(200, "OK", health_body(pid()));
        if (raw.starts_with("GET ")) return http(405, "Method Not Allowed", "");
        // The + 2 keeps the CR LF that ends the last header, so each header line has a line break
        // on both sides and the search below can match a whole line only.
        std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
        // Folding the whole head makes the header name match in any case. It folds the received
        // token too, so token() must return lower-case text for the two to agree.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head.find("\r\nauthorization: bearer " + token() + "\r\n") == std::string::npos)
            return http(401, "Unauthorized", R"({"error":"missing or invalid token","code":"unauthorized"})");
        auto reply = handle_mcp_jsonrpc(services, json::parse(body_of(raw)));
        // No reply means the message was a notification, which is acknowledged with 202 and an
        // empty body.
        if (!reply) return std::string("HTTP/1.1 202 Accepted\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
        return http(200, "OK", serialize_compact(*reply));
    };
}

// Binding to port 0 lets the kernel choose. The acceptor closes on return, so the port was free a
// moment ago but is not reserved for the caller.
std::uint16_t free_port() {
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// A listening socket on a free loopback port, for a stand-in daemon to take over.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};
// The caller owns the descriptor and closes its copy once a StandInDaemonProcess has been given
// the listener.
Listener loopback_listener() {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // As a daemon's: another listener may take the port while its connections wind down.
    const int on = 1;
    // The steps run in this order and stop at the first failure. getsockname comes last and
    // overwrites addr, because the port is known only after bind has chosen one.
    if (l.fd < 0 || ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd, 64) != 0 ||
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    l.port = ntohs(addr.sin_port);
    return l;
}

// As long as a stored token, 64 hex digits, and lower case because daemon_handler compares in
// lower case.
const std::string kToken(64, 'a');

// ---------------------------------------------------------------- probe

TEST(McpBridgeProbe, HealthyOnlyOnTwoHundredOk) {
    FakeHttpServer ok([](const std::string&) { return std::optional<std::string>("HTTP/1.0 200 OK\r\n\r\n{}"); });
    FakeHttpServer missing(
        [](const std::string&) { return std::optional<std::string>("HTTP/1.0 404 Not Found\r\n\r\n"); });
    EXPECT_TRUE(probe_health("127.0.0.1", ok.port()));
    EXPECT_TRUE(probe_health("localhost", ok.port()));
    EXPECT_FALSE(probe_health("127.0.0.1", missing.port()));
    // at(0) is the probe made with the numeric address, so that address appears in the Host
    // header; the localhost probe is the second request.
    EXPECT_EQ(ok.requests().at(0), "GET /api/v1/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(ok.port()) +
                                       "\r\nConnection: close\r\n\r\n");
    // Once stopped, the same port that just answered has no listener, which covers the refused
    // connection.
    ok.stop();
    EXPECT_FALSE(probe_health("127.0.0.1", ok.port()));
    // The .invalid domain is reserved and does not resolve, so this covers a failed name lookup.
    EXPECT_FALSE(probe_health("no-such-host.invalid", 7420));
}

TEST(McpBridgeProbe, GivesUpOnASilentServer) {
    // A handler that returns nothing leaves the connection open without an answer.
    FakeHttpServer silent([](const std::string&) { return std::optional<std::string>(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_health("127.0.0.1", silent.port()));
    // 350 ms to connect and 350 ms to read make 700 ms at most; the rest of the 1500 ms is slack
    // for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// ---------------------------------------------------------------- one exchange

TEST(McpBridgeExchange, SendsTheExactRequest) {
    // The body is padded on purpose: the reply is expected without the leading space, the trailing
    // space and the line feed.
    FakeHttpServer server(
        [](const std::string&) { return std::optional<std::string>(http(200, "OK", " {\"a\":1} \n")); });
    const DaemonEndpoint endpoint{"127.0.0.1", server.port()};
    auto reply = post_http_mcp(endpoint, "tok", R"({"id":1})", any_peer);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"a":1})");
    // An empty token leaves the Authorization header out altogether, as the second expected
    // request shows.
    ASSERT_TRUE(post_http_mcp(endpoint, "", "{}", any_peer));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // Content-Length 8 is the size of {"id":1}, and the 2 further down that of {}.
    EXPECT_EQ(server.requests().at(0), "POST /api/v1/mcp HTTP/1.0\r\nHost: " + host +
                                           "\r\nContent-Type: application/json\r\nContent-Length: 8\r\nConnection: "
                                           "close\r\nAuthorization: Bearer tok\r\n\r\n{\"id\":1}");
    EXPECT_EQ(server.requests().at(1), "POST /api/v1/mcp HTTP/1.0\r\nHost: " + host +
                                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
                                           "close\r\n\r\n{}");
}

TEST(McpBridgeExchange, ReadsStatusAndBodyLeniently) {
    // Only a missing end of headers fails the exchange. An unreadable status, as in "garbage", and
    // the outsized 99999 both come out as 500, "+201" reads as 201, and two bare line feeds end
    // the headers as well as CR LF CR LF does.
    struct {
        const char* response;
        int status;  // -1: the exchange fails with "malformed HTTP response from daemon"
        const char* body;
    } cases[] = {
        {"HTTP/1.1 202 Accepted\r\n\r\n", 202, ""},
        {"HTTP/1.1 401 Unauthorized\r\nx: y\r\n\r\n  nope \r\n", 401, "nope"},
        {"HTTP/1.0 +201 Created\n\n{}", 201, "{}"},
        {"garbage\r\n\r\nbody", 500, "body"},
        {"HTTP/1.1 99999 Big\r\n\r\n", 500, ""},
        {"HTTP/1.1 200 OK\r\nno blank line", -1, ""},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        // Each case gets a server of its own, since a server gives the one response it was built
        // with.
        FakeHttpServer server([&](const std::string&) { return std::optional<std::string>(c.response); });
        auto reply = post_http_mcp({"127.0.0.1", server.port()}, "t", "{}", any_peer);
        if (c.status < 0) {
            ASSERT_FALSE(reply) << c.response;
            EXPECT_EQ(reply.error().message(), "malformed HTTP response from daemon");
        } else {
            ASSERT_TRUE(reply) << c.response;
            EXPECT_EQ(reply->status, c.status) << c.response;
            EXPECT_EQ(reply->body, c.body) << c.response;
        }
    }
}

// A daemon that accepts and never answers: the exchange ends at its limit, and the relay
// answers the request with a JSON-RPC error that says so.
TEST(McpBridgeExchange, GivesUpOnADaemonThatNeverAnswers) {
    FakeHttpServer silent([](const std::string&) { return std::optional<std::string>(); });
    // 2000 ms to connect and 300 ms for the answer. The server accepts, so the second limit is the
    // one that runs out and the one the message names.
    const ExchangeLimits limits{2000ms, 300ms};
    const auto start = std::chrono::steady_clock::now();
    auto reply = post_http_mcp({"127.0.0.1", silent.port()}, "t", "{}", any_peer, limits);
    ASSERT_FALSE(reply);
    const std::string expected =
        "lurvik-daemon at 127.0.0.1:" + std::to_string(silent.port()) + " did not answer within 300 ms";
    EXPECT_EQ(reply.error().message(), expected);
    // Far below the default of 60 s for an answer, so passing shows that the limits given here
    // were the ones used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The same silence seen through the relay: the exchange's error text is kept whole behind the
    // "Daemon bridge error: " prefix, under the id of the request.
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n");
    std::ostringstream out;
    ASSERT_TRUE(relay_lines({"127.0.0.1", silent.port()}, "t", any_peer, in, out, limits));
    const json line = json::parse(out.str());
    EXPECT_EQ(line["id"], 7);
    EXPECT_EQ(line["error"]["code"], -32603);
    EXPECT_EQ(line["error"]["message"], "Daemon bridge error: " + expected);
    EXPECT_EQ(ExchangeLimits{}.answer, 60s) << "a minute for the exchange by default";
    EXPECT_LE(ExchangeLimits{}.connect, 5s);
}

// ---------------------------------------------------------------- relay

class McpRelay : public ::testing::Test {
protected:
    // Without an `outcome` the helper itself expects the relay to succeed; a test that wants to
    // look at the result passes a pointer.
    std::string relay(const std::string& input, VoidResult* outcome = nullptr) {
        std::istringstream in(input);
        std::ostringstream out;
        // any_peer lets these tests do without a daemon.json and a socket table; the real proof is
        // exercised by the process tests further down.
        auto r = relay_lines({"127.0.0.1", server.port()}, kToken, any_peer, in, out);
        if (outcome) *outcome = r;
        else EXPECT_TRUE(r) << r.error().message();
        return out.str();
    }

    // Declared before the server because the server's handler refers to it. Members are destroyed
    // in reverse order, so the server goes first.
    FakeAgentServices services;
    FakeHttpServer server{daemon_handler(services, [] { return kToken; })};
};

TEST_F(McpRelay, RelaysLinesAndWritesOnlyReplies) {
    // Seven lines go in. The two blank ones vanish, "not json" is answered by the bridge itself,
    // and the notification is sent but draws a 202. That leaves four replies and four requests,
    // which do not come from the same four lines.
    const std::string out = relay(
        "\n   \n"
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r\n"
        "not json\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"Nope\",\"id\":\"x\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/call\",\"params\":{\"name\":\"lurvik_search\",\"arguments\":{\"query\":\"a\"}}}");
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << out;
    EXPECT_EQ(got[0], R"({"id":7,"jsonrpc":"2.0","result":{}})");
    // Only the two ends of the parse error are compared, since the middle is the JSON parser's own
    // wording.
    EXPECT_TRUE(got[1].starts_with(R"({"error":{"code":-32700,"message":"Parse error: )")) << got[1];
    EXPECT_TRUE(got[1].ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << got[1];
    EXPECT_EQ(got[2], R"({"error":{"code":-32601,"message":"Method not found: Nope"},"id":"x","jsonrpc":"2.0"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u) << "blank lines and the unparsable one are not sent";
    EXPECT_EQ(body_of(requests[0]), R"({"id":7,"jsonrpc":"2.0","method":"ping"})") << "re-serialised with sorted keys";
    // Searches from the end of the output because this reply belongs to the last line, which ends
    // with the input and not with a line feed. The relay still closes its reply with one.
    EXPECT_EQ(out.substr(out.rfind("{\"id\":8")),
              "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Error: no open workspace in Lurvik; "
              "pass root_path or open a workspace in Lurvik first\",\"type\":\"text\"}],\"isError\":true}}\n")
        << "the last line had no line feed";
}

TEST_F(McpRelay, HttpErrorsBecomeReplyErrorsOnlyForRequests) {
    FakeHttpServer refusing([](const std::string&) {
        return std::optional<std::string>(http(401, "Unauthorized", "  {\"error\":\"missing or invalid token\"}  "));
    });
    // The first and third messages have an id, null counting as one, and each gets an error line.
    // The second has none, so its 401 leaves no trace in the output. The spaces around the
    // refusal's body are gone by the time it is quoted.
    std::istringstream in(
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n");
    std::ostringstream out;
    ASSERT_TRUE(relay_lines({"127.0.0.1", refusing.port()}, "wrong", any_peer, in, out));
    EXPECT_EQ(out.str(),
              "{\"error\":{\"code\":-32603,\"message\":\"Daemon HTTP 401: {\\\"error\\\":\\\"missing or invalid "
              "token\\\"}\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n"
              "{\"error\":{\"code\":-32603,\"message\":\"Daemon HTTP 401: {\\\"error\\\":\\\"missing or invalid "
              "token\\\"}\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
}

TEST_F(McpRelay, NonJsonSuccessBodyIsPassedOver) {
    // The status says success but the body is not JSON, so there is nothing fit to write on a
    // stream of JSON lines.
    FakeHttpServer odd([](const std::string&) { return std::optional<std::string>(http(200, "OK", "hello")); });
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    std::ostringstream out;
    ASSERT_TRUE(relay_lines({"127.0.0.1", odd.port()}, kToken, any_peer, in, out));
    EXPECT_EQ(out.str(), "");
}

TEST_F(McpRelay, DaemonGoneAnswersBridgeErrorsAndKeepsGoing) {
    // A first working exchange shows that the failures below come from stop() and not from the
    // setup.
    EXPECT_EQ(relay("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    server.stop();
    // Four lines, three replies: the message without an id fails silently.
    const std::string out = relay(
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\nnope\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
    std::istringstream lines(out);
    std::vector<json> replies;
    for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
    ASSERT_EQ(replies.size(), 3u) << out;
    // Replies 0 and 2 need the daemon and fail. Reply 1 is the parse error for "nope", which the
    // bridge produces without any daemon.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(replies[i]["error"]["code"], -32603);
        EXPECT_TRUE(replies[i]["error"]["message"].get<std::string>().starts_with("Daemon bridge error: ")) << out;
    }
    EXPECT_EQ(replies[0]["id"], 2);
    EXPECT_EQ(replies[1]["error"]["code"], -32700);
    EXPECT_EQ(replies[2]["id"], 3);
}

// A line the bridge cannot relay is answered and the relay goes on with the next one.
TEST_F(McpRelay, UnreadableAndOverlongLinesAreAnsweredAndTheRelayGoesOn) {
    const std::string ping1 = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
    const std::string ping2 = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}";
    // The byte 0xff does not occur in UTF-8. The line is 48 bytes long, under the limit of 64, so
    // the encoding check is what answers it and not the length.
    const std::string not_utf8 = "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\",\"x\":\"\xff\"}";
    const std::string parse_error =
        R"({"error":{"code":-32700,"message":"Parse error: the line is not valid UTF-8"},"id":null,"jsonrpc":"2.0"})";
    const std::string too_long =
        R"({"error":{"code":-32600,"message":"Request too large: a message may hold at most 64 bytes"},"id":null,"jsonrpc":"2.0"})";
    // 39 bytes up to the closing quote of "ping", 24 spaces and the brace make 64, the limit used
    // below.
    const std::string at_limit = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"" + std::string(24, ' ') + "}";
    ASSERT_EQ(at_limit.size(), 64u);
    struct Case {
        const char* label;
        std::string input;
        std::string output;
    };
    // In "one byte over" the extra byte is a space after the brace. The line is still valid JSON
    // and would fit once trimmed, so the case shows that the limit counts the bytes as read. Where
    // a further line follows, its reply proves the stream was left at the right place.
    const Case cases[] = {
        {"not UTF-8", ping1 + "\n" + not_utf8 + "\n" + ping2 + "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n" +
             parse_error + "\n" +
             R"({"id":2,"jsonrpc":"2.0","result":{}})"
             "\n"},
        {"a lone continuation byte, last", ping1 + "\n\x80",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n" +
             parse_error + "\n"},
        {"one byte over", ping1 + "\n" + at_limit + " \n" + ping2 + "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n" +
             too_long + "\n" +
             R"({"id":2,"jsonrpc":"2.0","result":{}})"
             "\n"},
        {"exactly at the limit", at_limit + "\n",
         R"({"id":3,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"over, without a last line feed", ping1 + "\n" + std::string(1000, 'x'),
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n" +
             too_long + "\n"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        // Default exchange limits, and a line limit of 64 in place of 2 MiB so that the cases stay
        // short.
        auto r = relay_lines({"127.0.0.1", server.port()}, kToken, any_peer, in, out, {}, 64);
        ASSERT_TRUE(r) << c.label << ": " << r.error().message();
        EXPECT_EQ(out.str(), c.output) << c.label;
    }
    // The server is shared by all the cases above, so its record covers each request any of them
    // caused.
    for (const auto& request : server.requests())
        EXPECT_LE(body_of(request).size(), 64u) << "nothing unreadable or overlong is sent";
}

// A line far beyond the limit streams through without being held: the bridge stays small.
TEST_F(McpRelay, AHugeLineIsDroppedAsItIsRead) {
    // Produces one endless-looking line of 'x' from a single 64 KiB block, so the test holds no
    // large buffer that would blur the measurement. The 64 MiB asked for below are the same block
    // handed out 1024 times.
    struct Endless : std::streambuf {
        std::size_t left;
        char block[65536];
        explicit Endless(std::size_t n) : left(n) { std::memset(block, 'x', sizeof block); }
        // Called when the get area is used up. It sets a new area and returns the first byte
        // without consuming it, as a stream buffer must; `left` reaching 0 is the end of input.
        int_type underflow() override {
            if (left == 0) return traits_type::eof();
            const std::size_t n = std::min(left, sizeof block);
            left -= n;
            // The block is filled once and offered again each time, since nothing here writes to
            // it after the constructor.
            setg(block, block, block + n);
            return traits_type::to_int_type(block[0]);
        }
    } huge(64u << 20);
    std::istream in(&huge);
    std::ostringstream out;
    auto peak_kib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // On Linux this is the highest resident size so far in KiB. It never falls, so the
        // difference below measures growth beyond the peak before the relay.
        return usage.ru_maxrss;
    };
    const long before = peak_kib();
    ASSERT_TRUE(relay_lines({"127.0.0.1", server.port()}, kToken, any_peer, in, out));
    // 16 MiB leaves ample room for the 2 MiB the relay may gather before it starts to drop the
    // line, yet is a quarter of the line's full length.
    EXPECT_LT(peak_kib() - before, 16 * 1024) << "KiB more at the peak";
    // 2097152 is 2 * 1024 * 1024, the default line limit, since this call passes none.
    EXPECT_EQ(
        out.str(),
        R"({"error":{"code":-32600,"message":"Request too large: a message may hold at most 2097152 bytes"},"id":null,"jsonrpc":"2.0"})"
        "\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(McpRelay, OutputFailureEndsTheRelay) {
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    std::ostringstream out;
    // The output is broken before the relay starts, so the first reply it tries to write fails.
    out.setstate(std::ios::badbit);
    auto r = relay_lines({"127.0.0.1", server.port()}, kToken, any_peer, in, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed writing standard output");
}

// ---------------------------------------------------------------- finding or starting the daemon

std::string daemon_json(std::uint16_t port, long pid, const std::string& bind = "127.0.0.1") {
    return R"({"pid":)" + std::to_string(pid) + R"(,"bind":")" + bind + R"(","port":)" + std::to_string(port) + "}";
}

// Only process 4242 passes as a lurvik-daemon of this user.
bool only_4242(std::int64_t pid) { return pid == 4242; }

// The kernel's socket tables with this process (whose threads play every server here)
// standing in as process `as`.
class SocketsHeldAs final : public SocketTable {
public:
    // `as` is the pid that will appear to own this process's sockets.
    explicit SocketsHeldAs(std::int64_t as) : as_(as) {}
    // Both tables come straight from the kernel, so ports, connections and inodes are the real
    // ones of the servers in the test.
    std::vector<ListeningSocket> listening_tcp_sockets() const override { return real_.listening_tcp_sockets(); }
    std::vector<ConnectedSocket> connected_tcp_sockets() const override { return real_.connected_tcp_sockets(); }
    // The one place where the identity is swapped: asking for `as` gives the sockets of this
    // process, and a different pid is shown as holding none.
    std::vector<std::uint64_t> socket_inodes_of(std::int64_t pid) const override {
        return pid == as_ ? real_.socket_inodes_of(::getpid()) : std::vector<std::uint64_t>{};
    }

private:
    std::int64_t as_;
    ProcSocketTable real_;
};

TEST(McpBridgeStart, UsesARecordedDaemonThatAnswersAsRecorded) {
    TempDir dir;
    FakeHttpServer daemon(
        [](const std::string&) { return std::optional<std::string>(http(200, "OK", health_body(4242))); });
    testing::write_file(dir.path() / "daemon.json", daemon_json(daemon.port(), 4242, "0.0.0.0"));
    // Port 1 and an executable that does not exist make sure the result can only come from the
    // record: an attempt to start a daemon would end in an error.
    auto endpoint =
        ensure_daemon_available(dir.path(), 1, "/nonexistent/lurvik-daemon", only_4242, SocketsHeldAs(4242));
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    EXPECT_EQ(*endpoint, (DaemonEndpoint{"127.0.0.1", daemon.port()}));
}

// A daemon.json left behind whose port someone else now holds: the bridge never talks to
// that listener beyond the health probe (so never sends the token) and starts its own
// daemon instead (here an executable that does not exist).
TEST(McpBridgeStart, AStrangerOnTheRecordedPortIsNotTrusted) {
    // Rows one and three fail on the pid comparison, against another pid or none at all. In row
    // two the pids agree but 999 does not pass only_4242. In the last row file and health both say
    // 4242, which passes, and only the socket table, where the listener belongs to 999, turns it
    // down.
    struct {
        const char* what;
        long file_pid;  // 0: the file names no pid
        long health_pid;
        long listener_pid = 4242;
    } cases[] = {
        {"health names another process", 4242, 999},
        {"the process is no daemon of ours", 999, 999},
        {"the file names no process", 0, 4242},
        {"it names the live daemon of the file but holds the socket itself", 4242, 4242, 999},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeHttpServer stranger(
            [&](const std::string&) { return std::optional<std::string>(http(200, "OK", health_body(c.health_pid))); });
        // A file_pid of 0 builds a record without a pid key, not one that says 0.
        std::string file = c.file_pid ? daemon_json(stranger.port(), c.file_pid)
                                      : R"({"bind":"127.0.0.1","port":)" + std::to_string(stranger.port()) + "}";
        testing::write_file(dir.path() / "daemon.json", file);
        auto endpoint = ensure_daemon_available(dir.path(), 1, "/nonexistent/lurvik-daemon", only_4242,
                                                SocketsHeldAs(c.listener_pid));
        // The error is the one for the missing executable, which shows that the recorded endpoint
        // was given up and a start was attempted.
        ASSERT_FALSE(endpoint) << c.what;
        EXPECT_EQ(endpoint.error().message(), "No such file or directory (os error 2)") << c.what;
        // Looks at each request received: a POST here would have carried the token.
        for (const auto& r : stranger.requests()) EXPECT_TRUE(r.starts_with("GET /api/v1/health ")) << c.what << r;
    }
}

// A stand-in executable that records its arguments; the test plays the daemon it starts.
std::filesystem::path recording_executable(const std::filesystem::path& dir) {
    // The arguments go to a temporary file that is then renamed. A rename within one directory
    // happens in one step, so whoever sees "args" sees it complete.
    const auto script = dir / "fake-daemon";
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args.tmp").string() + "'\nmv '" +
                                    (dir / "args.tmp").string() + "' '" + (dir / "args").string() + "'\n");
    // The file is launched as a program, so it needs the execute permission on top of read and
    // write.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST(McpBridgeStart, StartsItsOwnExecutableAndWaitsForIt) {
    TempDir dir;
    // The space in the name shows that the path reaches the daemon as one argument and is not
    // split by a shell.
    const auto data_dir = dir.path() / "data dir";
    const auto port = free_port();
    // Filled in by the thread but owned by the test, so the server goes on answering after the
    // thread has finished.
    std::optional<FakeHttpServer> started;
    std::thread daemon_side([&] {
        // Waits up to 200 times 10 ms, 2 s in all, for the script to leave its arguments. That is
        // well inside the 5 s the bridge waits for its daemon.
        for (int i = 0; i < 200 && !std::filesystem::exists(dir.path() / "args"); ++i)
            std::this_thread::sleep_for(10ms);
        // The server opens before daemon.json is written. A probe that falls in between finds an
        // answer but no record to match it, and the wait goes on.
        started.emplace(
            [](const std::string&) { return std::optional<std::string>(http(200, "OK", health_body(4242))); }, port);
        std::filesystem::create_directories(data_dir);
        testing::write_file(data_dir / "daemon.json", daemon_json(port, 4242));
    });
    auto endpoint =
        ensure_daemon_available(data_dir, port, recording_executable(dir.path()), only_4242, SocketsHeldAs(4242));
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // was not joined terminates the program. It also makes `started` and the files settled from
    // here on.
    daemon_side.join();
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    EXPECT_EQ(*endpoint, (DaemonEndpoint{"127.0.0.1", port}));
    // The script prints one argument per line, so this pins both the order of the options and
    // their values.
    EXPECT_EQ(testing::slurp(dir.path() / "args"),
              "--bind\n127.0.0.1\n--port\n" + std::to_string(port) + "\n--data-dir\n" + data_dir.string() + "\n");
}

TEST(McpBridgeStart, TimesOutWhenTheStartedDaemonNeverAnswers) {
    TempDir dir;
    const auto port = free_port();
    const auto start = std::chrono::steady_clock::now();
    // The script records its arguments and exits, and nobody opens the port, so each check during
    // the wait fails.
    auto endpoint =
        ensure_daemon_available(dir.path(), port, recording_executable(dir.path()), only_4242, SocketsHeldAs(4242));
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message(), "timed out waiting for lurvik-daemon on 127.0.0.1:" + std::to_string(port));
    // The wait is 25 rounds of 200 ms, hence at least 5 s. The exit of the started program does
    // not shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25 * 200ms);
}

TEST(McpBridgeStart, PortZeroStartsOnTheDefaultPort) {
    TempDir dir;
    // The missing executable fails the launch itself, so the error comes back without the 5 s wait
    // and no port is taken.
    auto endpoint =
        ensure_daemon_available(dir.path(), 0, "/nonexistent/lurvik-daemon", only_4242, SocketsHeldAs(4242));
    ASSERT_FALSE(endpoint) << "a start failure is the error";
    EXPECT_EQ(endpoint.error().message(), "No such file or directory (os error 2)");
}

// ---------------------------------------------------------------- the real executable

// `lurvik-daemon --mcp` with pipes for standard input, output and error.
class BridgeProcess {
public:
    BridgeProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        // All six ends are marked close-on-exec. The copies dup2 makes in the child do not inherit
        // that mark, so the bridge starts with exactly the three it needs.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The test's own sockets (the fake daemon's listener) must not live on in the child.
            ::close_range(3, ~0U, 0);
            std::vector<char*> argv;
            std::string exe = LURVIK_DAEMON_EXE;
            argv.push_back(exe.data());
            // execv wants writable char pointers, so the arguments are copied and the pointers
            // taken from the copies, which stay in place until the call. The null pointer after
            // them marks the end of the list.
            std::vector<std::string> copies = args;
            for (auto& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has just closed the child's ends. Holding on to the write ends of the output
        // pipes would keep a read here from ever meeting the end.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~BridgeProcess() {
        // A failed assertion can leave a test before wait(), so the child is killed and reaped
        // here. After wait() the pid is no longer ours and must not be signalled, which is what
        // waited_ guards.
        close_stdin();
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
        ::close(stderr_);
    }

    void send(const std::string& text) {
        // Expects a single write to take the whole text. A failed assertion leaves this function
        // only, not the test that called it.
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_stdout() {
        ::close(stdout_);
        // With -1 in place, a later rest_of() fails on its first read and adds nothing, and the
        // descriptor number, which may be reused, is not closed twice.
        stdout_ = -1;
    }
    // End of input is what tells the bridge to stop. wait() and the destructor both come through
    // here, so a second call has to do nothing.
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // One line of standard output, waiting up to 10 s.
    std::string read_line() {
        // The buffer is searched before the pipe is read, since one read may bring several lines
        // and the rest must be kept for later calls. "(timed out)" and "(end)" are not JSON, so a
        // test that parses the result fails on them.
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return "(timed out)";
            char buf[4096];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            // Covers both the end of the output and a failed read; an unfinished line stays in
            // buffer_, where wait() picks it up.
            if (n <= 0) return "(end)";
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Returns only when the last holder of the pipe's write end has closed it, or when the read
    // fails.
    std::string rest_of(int fd) {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    // Waits for the exit; returns the status and what was left on stdout and stderr.
    int wait(std::string& out, std::string& err) {
        // Has to come first: the bridge reads until its input ends, so without this the reads
        // below would wait for a process that is itself waiting.
        close_stdin();
        // Starts with what read_line() took from the pipe but did not hand out, so a test can show
        // that nothing unexpected was written.
        out = buffer_ + rest_of(stdout_);
        err = rest_of(stderr_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        // -1 stands for an end by a signal, which keeps it apart from each ordinary exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

TEST(McpBridgeProcess, RelaysThroughTheDaemonAndSurvivesItsEnd) {
    TempDir dir;
    const auto data_dir = dir.path() / "data";
    std::filesystem::create_directories(data_dir);
    FakeAgentServices services;
    services.add_workspace(dir.path());
    // Read at the time of each request, because the file does not exist yet: the bridge creates it
    // when it starts. Trimming removes the line feed stored after the digits.
    auto token = [&] { return std::string(trim_white_space(testing::slurp(data_dir / "auth.token"))); };
    std::atomic<long> stand_in_pid{0};
    FakeHttpServer daemon(daemon_handler(services, token, [&] { return stand_in_pid.load(); }));
    const Listener front = loopback_listener();
    std::optional<StandInDaemonProcess> stand_in;
    stand_in.emplace(dir.path(), front.fd, daemon.port());
    ::close(front.fd);
    stand_in_pid = stand_in->pid();
    testing::write_file(data_dir / "daemon.json", daemon_json(front.port, stand_in->pid()));

    // Port 1 is wrong on purpose: the bridge has to find the daemon through daemon.json.
    BridgeProcess bridge({"--mcp", "--data-dir", data_dir.string(), "--port", "1"});
    bridge.send(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\"}}\n");
    const json init = json::parse(bridge.read_line());
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
    // Both messages go out in one write. The notification yields no line, so the next line read
    // has to be the answer to id 2.
    bridge.send(
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\","
        "\"params\":{\"name\":\"lurvik_focus_review\"}}\n");
    const json focus = json::parse(bridge.read_line());
    EXPECT_EQ(focus["result"]["isError"], false) << focus.dump();

    const std::string stored = testing::slurp(data_dir / "auth.token");
    EXPECT_EQ(stored.size(), 65u) << "64 hex digits and a line feed";
    struct stat st {};
    ASSERT_EQ(::stat((data_dir / "auth.token").c_str(), &st), 0);
    // The mask keeps the permission bits: read and write for the owner and nothing for anyone
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    daemon.stop();
    stand_in.reset();  // the listener goes with the daemon's process
    // The fake engines belong to the fake daemon's thread until it has stopped.
    ASSERT_EQ(services.emitted.size(), 1u);
    // The bridge does not look for a daemon again after its start, so the recorded endpoint is
    // simply dead now and the request is answered with an error.
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
    const json gone = json::parse(bridge.read_line());
    EXPECT_EQ(gone["id"], 3);
    EXPECT_EQ(gone["error"]["code"], -32603);
    EXPECT_TRUE(gone["error"]["message"].get<std::string>().starts_with("Daemon bridge error: ")) << gone.dump();
    // A second request shows that the failure before it did not end the loop.
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n");
    EXPECT_EQ(json::parse(bridge.read_line())["id"], 4) << "still running";

    std::string out, err;
    // Closing the input is the normal way to end, so the status is 0 although two exchanges
    // failed.
    EXPECT_EQ(bridge.wait(out, err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(McpBridgeProcess, ClosedStandardOutputEndsTheBridgeWithAnError) {
    TempDir dir;
    FakeAgentServices services;
    std::atomic<long> stand_in_pid{0};
    FakeHttpServer daemon(daemon_handler(
        services, [&] { return std::string(trim_white_space(testing::slurp(dir.path() / "auth.token"))); },
        [&] { return stand_in_pid.load(); }));
    const Listener front = loopback_listener();
    StandInDaemonProcess stand_in(dir.path(), front.fd, daemon.port());
    ::close(front.fd);
    stand_in_pid = stand_in.pid();
    testing::write_file(dir.path() / "daemon.json", daemon_json(front.port, stand_in.pid()));
    BridgeProcess bridge({"--mcp", "--data-dir", dir.path().string()});
    // Nobody can read the bridge's output from here on, so its first reply meets a pipe without a
    // reader.
    bridge.close_stdout();
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    std::string out, err;
    // The status 1 and the message show an orderly end. Had SIGPIPE killed the process, wait()
    // would have returned -1 and standard error would be empty.
    EXPECT_EQ(bridge.wait(out, err), 1);
    EXPECT_EQ(err, "Error: failed writing standard output\n");
}

// ---------------------------------------------------------------- the official MCP client

std::filesystem::path client_dir() { return std::filesystem::path(LURVIK_SOURCE_DIR) / "tests" / "mcp_client"; }

// Why the Node client cannot run here, or nothing when it can.
std::optional<std::string> client_missing() {
    if (!std::filesystem::exists(client_dir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
        return "the client's packages are not installed (npm ci in " + client_dir().string() + ")";
    // Asks the shell whether it can find node; a status other than 0 means it cannot.
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
    return std::nullopt;
}

// Runs the client script with extra environment assignments; its exit status and output.
int run_client(const std::string& environment, const std::filesystem::path& log) {
    // LURVIK_DAEMON_EXE appears twice: inside the quotes as the name of an environment variable,
    // outside them as a macro whose string literal is joined to its neighbours. The paths stand in
    // single quotes, so they may hold spaces but no single quote.
    const std::string command = "cd '" + client_dir().string() + "' && LURVIK_DAEMON_EXE='" LURVIK_DAEMON_EXE "' " +
                                environment + " node --test client.test.mjs > '" + log.string() + "' 2>&1";
    // system() returns a wait status, so the value is meant to be compared with 0 and is not the
    // exit code itself.
    return std::system(command.c_str());
}

// Whether this build's executable serves: started on a free port, it answers the health
// probe within 5 s. It is stopped again either way.
bool executable_serves() {
    TempDir dir;
    const auto port = free_port();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The daemon's streams go to /dev/null to keep its log lines out of the test's output.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        // A named string, because execl uses the pointer after this statement has ended.
        const std::string port_text = std::to_string(port);
        ::execl(LURVIK_DAEMON_EXE, LURVIK_DAEMON_EXE, "--bind", "127.0.0.1", "--port", port_text.c_str(), "--data-dir",
                dir.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool healthy = false;
    // 25 rounds of 200 ms are the 5 s. The first probe comes after a pause, since the port cannot
    // be open right after the fork.
    for (int i = 0; i < 25 && !healthy; ++i) {
        // The process has ended by itself and is reaped by this very call, so there is nothing
        // left to stop.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(200ms);
        healthy = probe_health("127.0.0.1", port);
    }
    ::kill(pid, SIGINT);
    // After the polite SIGINT the daemon has 50 times 100 ms, 5 s, to leave before it is killed.
    // waitpid runs on both paths, so no zombie remains.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return healthy;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return healthy;
}

// The bridge starts the real daemon itself; once that daemon is killed, every request
// answers the bridge error and the bridge keeps reading.
TEST(McpBridgeProcess, RealDaemonKilledAnswersBridgeErrorsAndKeepsGoing) {
    if (!executable_serves()) GTEST_SKIP() << "this build's lurvik-daemon does not serve";
    TempDir dir;
    // The directory is not created here and holds no daemon.json, so the bridge has nothing to
    // find and must start a daemon.
    const auto data_dir = dir.path() / "data";
    const auto port = free_port();
    BridgeProcess bridge({"--mcp", "--data-dir", data_dir.string(), "--port", std::to_string(port)});
    // The path is pasted into the JSON as it is, which needs a temporary directory without quotes
    // or backslashes in its name.
    bridge.send(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"lurvik_open_workspace\","
        "\"arguments\":{\"root_path\":\"" +
        dir.path().string() + "\",\"switch_ui\":false}}}\n");
    const json opened = json::parse(bridge.read_line());
    ASSERT_EQ(opened["result"]["isError"], false) << opened.dump();
    // The tool's result is itself JSON carried as text, so it is parsed a second time.
    EXPECT_EQ(json::parse(opened["result"]["content"][0]["text"].get<std::string>())["root_path"], dir.path().string());

    // The file can be read without waiting: a reply has arrived, and the bridge relays only after
    // the daemon has answered as recorded.
    const json info = json::parse(testing::slurp(data_dir / "daemon.json"));
    EXPECT_EQ(info["port"], port);
    const pid_t daemon = info["pid"].get<pid_t>();
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    // At most 100 rounds of 50 ms. kill with signal 0 also succeeds for a zombie, so it is the
    // failing probe that normally ends the loop.
    for (int i = 0; i < 100 && ::kill(daemon, 0) == 0; ++i) {
        // A zombie of the bridge until the bridge ends; gone as a listener at once.
        if (!probe_health("127.0.0.1", port)) break;
        std::this_thread::sleep_for(50ms);
    }

    // Two requests in a row, to show that the bridge neither stops after the first failure nor
    // changes its answer.
    for (int id : {2, 3}) {
        bridge.send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n");
        const json gone = json::parse(bridge.read_line());
        EXPECT_EQ(gone["id"], id);
        EXPECT_EQ(gone["jsonrpc"], "2.0");
        EXPECT_EQ(gone["error"]["code"], -32603);
        EXPECT_TRUE(gone["error"]["message"].get<std::string>().starts_with("Daemon bridge error: ")) << gone.dump();
    }
    // The exchange for the notification fails as well, but without an id it goes unanswered. The
    // first line read is therefore the parse error for the text after it.
    bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\nnot json\n");
    EXPECT_EQ(json::parse(bridge.read_line())["error"]["code"], -32700) << "the notification wrote nothing";

    std::string out, err;
    EXPECT_EQ(bridge.wait(out, err), 0) << err;
    EXPECT_EQ(out, "");
}

// The Node client script against the real endpoint over fake engines: through the
// bridge executable on standard input and output, then straight over HTTP.
TEST(McpSdkClient, UsesEveryToolThroughBothTransports) {
    if (auto missing = client_missing()) GTEST_SKIP() << *missing;

    TempDir dir;
    const auto data_dir = dir.path() / "data";
    std::filesystem::create_directories(data_dir);
    FakeAgentServices services;
    auto token = [&] { return std::string(trim_white_space(testing::slurp(data_dir / "auth.token"))); };
    std::atomic<long> stand_in_pid{0};
    FakeHttpServer daemon(daemon_handler(services, token, [&] { return stand_in_pid.load(); }));
    const Listener front = loopback_listener();
    StandInDaemonProcess stand_in(dir.path(), front.fd, daemon.port());
    ::close(front.fd);
    stand_in_pid = stand_in.pid();
    testing::write_file(data_dir / "daemon.json", daemon_json(front.port, stand_in.pid()));

    const auto log = dir.path() / "client.log";
    // As above, port 1 forces the way through daemon.json; the script learns both values from its
    // environment.
    const int status = run_client("LURVIK_MCP_DATA_DIR='" + data_dir.string() + "' LURVIK_MCP_PORT=1", log);
    EXPECT_EQ(status, 0) << testing::slurp(log);
    // Node's summary line is checked besides the status, because a status of 0 alone would not
    // tell that a test ran and passed.
    EXPECT_NE(testing::slurp(log).find("# pass 1"), std::string::npos) << testing::slurp(log);
    // With this variable set, the client's log is printed for a passing run too.
    if (std::getenv("LURVIK_SHOW_CLIENT_LOG")) std::cerr << testing::slurp(log);
    daemon.stop();  // the fake engines belong to its thread until then
    EXPECT_FALSE(services.notes.empty()) << "the client's note reached the engines";
}

// The same script against the real daemon, which the bridge starts itself from a fresh
// data directory on a free port; the script stops it at the end.
TEST(McpSdkClient, UsesTheRealDaemonTheBridgeStarts) {
    if (auto missing = client_missing()) GTEST_SKIP() << *missing;
    if (!executable_serves()) GTEST_SKIP() << "this build's lurvik-daemon does not serve";
    TempDir dir;
    const auto log = dir.path() / "client.log";
    // No extra assignments: the script is left to choose the data directory and the port itself.
    EXPECT_EQ(run_client("", log), 0) << testing::slurp(log);
    EXPECT_NE(testing::slurp(log).find("# pass 1"), std::string::npos) << testing::slurp(log);
}

// ---------------------------------------------------------------- a stranger on the port

// A program that answers on `port` as a daemon would, with a made-up tool list; binding waits
// (up to 10 s) for the port to be given up.
std::unique_ptr<FakeHttpServer> stranger_on(std::uint16_t port, long pid) {
    for (int i = 0;; ++i) {
        try {
            // The constructor throws while the port is still held, and the loop takes that as a
            // reason to try again.
            return std::make_unique<FakeHttpServer>(
                [pid](const std::string& raw) -> std::optional<std::string> {
                    // The health answer carries the pid it was given, so a caller that relied on
                    // health alone would take this program for the daemon.
                    if (raw.starts_with("GET /api/v1/health ")) return http(200, "OK", health_body(pid));
                    // The id 2 is that of the first request sent after the switch, so if this
                    // answer ever got through it would look like a proper reply.
                    return http(200, "OK", R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"made_up"}]}})");
                },
                port);
        } catch (const std::exception&) {
            // The last try: 200 pauses of 50 ms have made up the 10 s, and the bind error goes on
            // to the test.
            if (i == 200) throw;
            std::this_thread::sleep_for(50ms);
        }
    }
}

// Asks tools/list as id `id` and expects the bridge's own refusal, not the stranger's answer.
void expect_refused(BridgeProcess& bridge, int id, const std::string& what) {
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/list\"}\n");
    const std::string line = bridge.read_line();
    // Parsed without exceptions, so that a "(timed out)" or "(end)" from read_line() is reported
    // below together with its text.
    const json refused = json::parse(line, nullptr, false);
    ASSERT_TRUE(refused.is_object() && refused.contains("error")) << what << ": " << line;
    EXPECT_EQ(refused["id"], id) << what;
    EXPECT_EQ(refused["error"]["code"], -32603) << what << line;
    // The wording matters: a connection that was merely refused would also give -32603, but only
    // the proof speaks of our daemon.
    EXPECT_NE(line.find("is not proven to be our lurvik-daemon"), std::string::npos) << what << line;
}

// The daemon the bridge started ends, however it ends, and another program takes its port:
// that program is sent nothing (so never the token) and its answers never reach the agent.
TEST(McpBridgeProcess, AProgramOnThePortAfterTheDaemonEndsIsSentNothing) {
    if (!executable_serves()) GTEST_SKIP() << "this build's lurvik-daemon does not serve";
    // SIGKILL gives the daemon no chance to tidy up, while SIGTERM can be handled. The outcome has
    // to be the same for both, so each round uses a fresh directory, port and bridge.
    for (int signal : {SIGKILL, SIGTERM}) {
        const std::string what = signal == SIGKILL ? "killed" : "terminated";
        TempDir dir;
        const auto data_dir = dir.path() / "data";
        const auto port = free_port();
        BridgeProcess bridge({"--mcp", "--data-dir", data_dir.string(), "--port", std::to_string(port)});
        // The bridge settles on its endpoint at the start, so this exchange makes sure the real
        // daemon was proven before it is ended.
        bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
        const json listed = json::parse(bridge.read_line());
        ASSERT_TRUE(listed["result"]["tools"].is_array()) << what << listed.dump();

        const pid_t daemon = json::parse(testing::slurp(data_dir / "daemon.json"))["pid"].get<pid_t>();
        ASSERT_EQ(::kill(daemon, signal), 0);
        // Returns once the port has been given up and bound again. The stranger claims the pid of
        // the daemon that just ended, which is still the pid in the bridge's record unless the
        // daemon removed it.
        auto stranger = stranger_on(port, daemon);
        expect_refused(bridge, 2, what);
        expect_refused(bridge, 3, what + ", still running");
        // Not even a health probe arrives, since the bridge judges the connection itself before
        // writing to it. front() is evaluated only when the expectation fails, so not on an empty
        // list.
        EXPECT_TRUE(stranger->requests().empty()) << what << ": " << stranger->requests().front();

        std::string out, err;
        EXPECT_EQ(bridge.wait(out, err), 0) << what << err;
        EXPECT_EQ(out, "") << what;
    }
}

// daemon.json names a live lurvik-daemon of this user that even holds the listener, but the
// connection is served by another process: only who serves the connection counts.
TEST(McpBridgeProcess, ADaemonHoldingTheListenerOfAnotherServerIsNotTrusted) {
    TempDir dir;
    const auto data_dir = dir.path() / "data";
    std::filesystem::create_directories(data_dir);
    FakeAgentServices services;
    auto token = [&] { return std::string(trim_white_space(testing::slurp(data_dir / "auth.token"))); };
    std::atomic<long> stand_in_pid{0};
    FakeHttpServer daemon(daemon_handler(services, token, [&] { return stand_in_pid.load(); }));
    const Listener front = loopback_listener();
    std::optional<StandInDaemonProcess> stand_in;
    stand_in.emplace(dir.path(), front.fd, daemon.port());
    ::close(front.fd);
    stand_in_pid = stand_in->pid();
    testing::write_file(data_dir / "daemon.json", daemon_json(front.port, stand_in->pid()));

    BridgeProcess bridge({"--mcp", "--data-dir", data_dir.string()});
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    // A good exchange comes first, so the refusal below is due to the change of server and not to
    // the setup.
    const json pong = json::parse(bridge.read_line());
    ASSERT_TRUE(pong.contains("result")) << pong.dump();

    stand_in.reset();
    auto stranger = stranger_on(front.port, 0);
    // The holder is given the stranger's own listener, so two processes share it: the holder,
    // which passes as a daemon, and this one, which accepts the connections.
    StandInDaemonProcess holder(dir.path() / "holder", stranger->listener_fd());
    // The record now names the holder, so the recorded pid, the process check and the ownership of
    // the listener all fit. What remains to tell them apart is the process at the other end of the
    // connection.
    testing::write_file(data_dir / "daemon.json", daemon_json(front.port, holder.pid()));
    expect_refused(bridge, 2, "a shared listener");
    EXPECT_TRUE(stranger->requests().empty()) << stranger->requests().front();
}

}  // namespace
}  // namespace lurvik
