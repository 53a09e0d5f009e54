/*
 * Drives the service mostly in process: a Fixture builds a TestDaemon from its options, send()
 * hands it one request, and the test reads status, headers and body of the Response. The tests go
 * from the outer layers inward, from peer address, CORS and token to routing and body readers, and
 * end with the static folder. Some leave that path: the Host and Origin table calls the token
 * layer directly, the encoding table calls its parser, and one test goes over a socket. The static
 * tests share a temporary folder that is built anew for each of them.
 */
#include "server/http/http_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "protocol/root.h"
#include "server/http/http_layers.h"
#include "server/http/request_readers.h"
#include "server/http/static_files.h"
#include "server/routes/api_routes.h"
#include "server/testing/test_daemon.h"

namespace lurvik {
namespace {

// 64 characters long, so kToken.substr(1) further down is a near miss of 63.
const std::string kToken(64, 'c');

// The real table plus a guarded probe route that answers 204 once admitted.
Router table_with_probe() {
    Router r = routes::build_api_routes();
    // Registered without the API prefix, which the service strips before it matches: requests go
    // to /api/v1/guarded. A 204 from here proves that the token layer let the request through.
    r.add(http::verb::get, "/guarded", [](const AppState&, Request&) { return Response::empty(204); });
    return r;
}

// The service answering in process, on a host named "devbox" with one Tailscale peer.
struct Fixture {
    // The defaults give a daemon in local mode with a token and no static folder, so a path that
    // matches no route gets an empty 404.
    explicit Fixture(NetworkMode mode = NetworkMode::Local, bool no_auth = false,
                     std::optional<std::filesystem::path> static_dir = std::nullopt, Router router = table_with_probe())
        : daemon(options(mode, no_auth, std::move(static_dir), std::move(router))) {}
    // The default peer is loopback because local mode refuses other addresses before anything else
    // is looked at.
    Response send(http::verb method, std::string target, testing::HeaderList headers = {},
                  std::string peer = "127.0.0.1", std::string body = {}) {
        return daemon.answer(method, target, std::move(headers), std::move(body), peer);
    }
    // Static, so that the socket test can start from the same options and change only how the
    // daemon is served.
    static testing::TestDaemonOptions options(NetworkMode mode, bool no_auth,
                                              std::optional<std::filesystem::path> static_dir, Router router) {
        testing::TestDaemonOptions o;
        // Running without authentication is expressed as having no token at all, not as a separate
        // flag.
        o.token = no_auth ? std::nullopt : std::optional<std::string>(kToken);
        o.network_mode = mode;
        o.static_dir = std::move(static_dir);
        o.router = std::make_shared<Router>(std::move(router));
        o.host = std::make_shared<testing::FixedHostFacts>("devbox");
        o.host->with_tailscale_peer("100.101.102.103");
        return o;
    }
    testing::TestDaemon daemon;
};

// The marker lets one EXPECT_EQ cover a missing header, and keeps it apart from a header that is
// present but empty.
std::string header_of(const Response& r, std::string_view name) {
    auto h = r.find_header(name);
    return h ? *h : "<absent>";
}

std::pair<std::string, std::string> bearer(const std::string& t) { return {"Authorization", "Bearer " + t}; }

TEST(NetworkAccessLayer, RefusesPeersOutsideTheMode) {
    struct Case {
        NetworkMode mode;
        const char* peer;
        const char* refusal;  // nullptr: admitted
    };
    for (auto c : {Case{NetworkMode::Local, "192.168.1.5", "remote connections disabled"},
                   Case{NetworkMode::Local, "::ffff:127.0.0.1", nullptr},
                   Case{NetworkMode::Local, "100.101.102.103", "remote connections disabled"},
                   Case{NetworkMode::Tailscale, "100.101.102.103", nullptr},
                   Case{NetworkMode::Tailscale, "fd7a:115c:a1e0::1", nullptr},
                   Case{NetworkMode::Tailscale, "100.128.0.1", "connection restricted to Tailscale network"},
                   Case{NetworkMode::Tailscale, "192.168.1.5", "connection restricted to Tailscale network"},
                   Case{NetworkMode::Lan, "8.8.8.8", nullptr}}) {
        Fixture f(c.mode);
        // OPTIONS and an open, a static and a guarded path are tried with each peer: the refusal
        // must come before preflight, routing and token check, whatever is asked.
        for (auto method : {http::verb::get, http::verb::options}) {
            for (const char* target : {"/api/v1/health", "/", "/api/v1/host/info"}) {
                auto r = f.send(method, target, {{"Origin", "http://192.168.1.9:5173"}}, c.peer);
                if (c.refusal) {
                    EXPECT_EQ(r.status, 403u) << c.peer << target;
                    // The doubled braces are fmt's escapes for single ones; only the inner {} is
                    // filled in.
                    EXPECT_EQ(r.body, fmt::format(R"({{"error":"{}","code":"forbidden"}})", c.refusal));
                    // handle returns this refusal before add_cors_headers runs, so neither header
                    // may appear although the request has an Origin.
                    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "<absent>");
                    EXPECT_EQ(header_of(r, "Vary"), "<absent>");
                } else {
                    // Admission by this layer is all that is checked. The answer may still be a
                    // 401 for the host route or a 404 for "/", as this fixture has no static
                    // folder.
                    EXPECT_NE(r.status, 403u) << c.peer << target;
                }
            }
        }
    }
    // Forwarding headers change nothing.
    Fixture f;
    EXPECT_EQ(f.send(http::verb::get, "/api/v1/health", {{"X-Forwarded-For", "127.0.0.1"}}, "10.0.0.1").status, 403u);
}

TEST(CorsLayer, PreflightOnAnyPathAndAdmittedOrigins) {
    Fixture f;
    // Two of these paths match no route and one is guarded, yet each preflight gets 200 without a
    // token, because handle answers OPTIONS before it routes.
    for (const char* target : {"/api/v1/workspaces", "/api/v1/nothing", "/x", "/api/v1/health"}) {
        auto r = f.send(http::verb::options, target, {{"Origin", "http://192.168.1.9:5173"}});
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "http://192.168.1.9:5173");
        EXPECT_EQ(header_of(r, "Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
        EXPECT_EQ(header_of(r, "Access-Control-Allow-Headers"), "authorization,content-type");
        EXPECT_EQ(header_of(r, "Vary"), std::string(kCorsVary));
    }
    struct Case {
        const char* origin;
        bool admitted;
    };
    // An origin that is not admitted does not fail the request: the status stays 200 and only the
    // allow header is left out, after which the browser keeps the answer from the page. The last
    // case has bytes outside ASCII in its host and must not be echoed.
    for (auto c : {Case{"http://localhost:5173", true}, Case{"https://example.com", true},
                   Case{"lurvik://localhost", true}, Case{"https://lurvik.localhost", true}, Case{"file://", false},
                   Case{"null", false}, Case{"lurvik://other", false}, Case{"http://caf\xc3\xa9.example", false}}) {
        auto r = f.send(http::verb::get, "/api/v1/health", {{"Origin", c.origin}});
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), c.admitted ? c.origin : "<absent>") << c.origin;
        // Vary is expected for refused origins as well, since the answer depends on Origin either
        // way and a cache must not hand one origin's answer to another.
        EXPECT_EQ(header_of(r, "Vary"), std::string(kCorsVary));
    }
    // Refusals of inner layers carry the headers too, so the front end can read them.
    auto r = f.send(http::verb::get, "/api/v1/host/info", {{"Origin", "http://localhost:1420"}});
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "http://localhost:1420");
}

TEST(TokenLayer, HeaderAndQueryRules) {
    Fixture f;
    // message is shorthand, "missing" or "invalid", for the two full bodies below; nullptr leaves
    // the body unchecked.
    struct Case {
        std::string target;
        std::optional<std::string> authorization;
        unsigned status;
        const char* message;
    };
    std::string missing = R"({"error":"missing authentication token","code":"unauthorized"})";
    std::string invalid = R"({"error":"invalid authentication token","code":"unauthorized"})";
    // A readable Bearer header decides alone: "Bearer wrong" fails even beside the right query
    // token. A header in another form, such as lower-case "bearer", counts as absent and leaves
    // the decision to the query. Spaces around the token are dropped, a control byte makes the
    // header unreadable, and an empty query token counts as given, hence invalid rather than
    // missing.
    std::vector<Case> cases{
        {"/api/v1/guarded", std::nullopt, 401, "missing"},
        {"/api/v1/guarded", "Bearer " + kToken, 204, nullptr},
        {"/api/v1/guarded", "Bearer    " + kToken + "   ", 204, nullptr},
        {"/api/v1/guarded", "bearer " + kToken, 401, "missing"},
        {"/api/v1/guarded?token=" + kToken, "bearer " + kToken, 204, nullptr},
        {"/api/v1/guarded?token=" + kToken, "Bearer wrong", 401, "invalid"},
        {"/api/v1/guarded?token=" + kToken, std::nullopt, 204, nullptr},
        {"/api/v1/guarded?a=1&token=" + kToken + "&b", std::nullopt, 204, nullptr},
        {"/api/v1/guarded?token=", std::nullopt, 401, "invalid"},
        {"/api/v1/guarded?token=" + kToken.substr(1), std::nullopt, 401, "invalid"},
        {"/api/v1/guarded", "Bearer " + kToken + "\x01", 401, "missing"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> h;
        if (c.authorization) h.emplace_back("Authorization", *c.authorization);
        auto r = f.send(http::verb::get, c.target, h);
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.authorization.value_or("-");
        if (c.message) {
            EXPECT_EQ(r.body, std::string(c.message) == "missing" ? missing : invalid) << c.target;
        }
    }
    // The health route and the static fallback need no token.
    EXPECT_EQ(f.send(http::verb::get, "/api/v1/health").status, 200u);
    // No route matches, so there is no guard to ask for a token: the answer is 404 and not 401.
    EXPECT_EQ(f.send(http::verb::get, "/api/v1/nothing").status, 404u);
}

TEST(TokenLayer, DuplicateTokenIsRefusedBeforeAnyCheck) {
    // The 400 is expected with a valid Bearer token and also where no token is configured, so the
    // query must be parsed before either way of admission is considered.
    for (bool no_auth : {false, true}) {
        Fixture f(NetworkMode::Local, no_auth);
        auto r = f.send(http::verb::get, "/api/v1/guarded?token=a&token=b", {bearer(kToken)});
        EXPECT_EQ(r.status, 400u);
        EXPECT_EQ(r.body, "Failed to deserialize query string: duplicate field `token`");
        EXPECT_EQ(header_of(r, "Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST(TokenLayer, SameUserTailscalePeerPassesOutsideLocalModeOnly) {
    // The pass also depends on Host naming this daemon, so these requests have to send one;
    // without it they would get 401 for another reason than the one tested.
    const testing::HeaderList own_host{{"Host", "127.0.0.1:7420"}};
    Fixture ts(NetworkMode::Tailscale);
    // A wrong token does not spoil the pass: the peer is admitted by its address although the
    // header alone would be refused.
    EXPECT_EQ(ts.send(http::verb::get, "/api/v1/guarded", {bearer("wrong"), own_host[0]}, "100.101.102.103").status,
              204u);
    // Inside the Tailscale range, so the network layer lets it in, but not a device of the same
    // user: the token layer answers 401.
    EXPECT_EQ(ts.send(http::verb::get, "/api/v1/guarded", own_host, "100.101.102.104").status, 401u);
    Fixture lan(NetworkMode::Lan);
    EXPECT_EQ(lan.send(http::verb::get, "/api/v1/guarded", own_host, "100.101.102.103").status, 204u);
    EXPECT_EQ(lan.send(http::verb::get, "/api/v1/guarded", own_host, "192.168.1.5").status, 401u);
    Fixture local(NetworkMode::Local);
    // In local mode the same peer never reaches the token layer. The 403 is the network layer's,
    // where the token layer would have said 401.
    EXPECT_EQ(local.send(http::verb::get, "/api/v1/guarded", own_host, "100.101.102.103").status, 403u);
}

// Who is admitted without a valid token: the same-user Tailscale pass (a daemon with a
// token, served to the tailnet at 100.70.1.2:7420) and --no-auth (served on loopback).
// Either way the request must name this daemon in Host and come from no other page.
TEST(TokenLayer, TokenlessAdmissionNeedsOwnHostAndOrigin) {
    // The rows with token set show that a valid token admits the request under names that are
    // refused without it.
    struct Case {
        bool no_auth;
        const char* peer;
        const char* host;    // nullptr: no Host header
        const char* origin;  // nullptr: no Origin header
        bool token;
        unsigned status;  // 0: admitted
    };
    const Case cases[] = {
        // The same-user pass, as the desktop and the user's own tabs use it.
        {false, "100.101.102.103", "100.70.1.2:7420", nullptr, false, 0},
        {false, "100.101.102.103", "100.70.1.2:7420", "http://100.70.1.2:7420", false, 0},
        {false, "100.101.102.103", "100.70.1.2", nullptr, false, 0},
        {false, "100.101.102.103", "devbox.tail1234.ts.net:7420", nullptr, false, 0},
        {false, "100.101.102.103", "DEVBOX.tail1234.ts.net.", nullptr, false, 0},
        {false, "100.101.102.103", "devbox:7420", nullptr, false, 0},
        {false, "100.101.102.103", "devbox.local:7420", nullptr, false, 0},
        {false, "100.101.102.103", "192.168.1.20:7420", nullptr, false, 0},
        // The desktop's tunnel: a loopback name with the tunnel's port, the desktop shell's origin.
        {false, "100.101.102.103", "127.0.0.1:41234", "lurvik://localhost", false, 0},
        {false, "100.101.102.103", "127.0.0.1:41234", "https://lurvik.localhost", false, 0},
        {false, "100.101.102.103", "localhost:41234", nullptr, false, 0},
        // Rebinding: a page of another site whose name now leads here.
        {false, "100.101.102.103", "attacker.example:7420", nullptr, false, 401},
        {false, "100.101.102.103", "attacker.example:7420", "http://attacker.example:7420", false, 401},
        {false, "100.101.102.103", "devbox.attacker.example", nullptr, false, 401},
        {false, "100.101.102.103", "100.70.1.3:7420", nullptr, false, 401},
        {false, "100.101.102.103", "100.70.1.2:x", nullptr, false, 401},
        {false, "100.101.102.103", nullptr, nullptr, false, 401},
        // Other pages: another site, an opaque origin, another loopback page, and a loopback page
        // that can only be a forwarder's (it names loopback but arrived from another machine).
        {false, "100.101.102.103", "100.70.1.2:7420", "https://evil.example", false, 401},
        {false, "100.101.102.103", "100.70.1.2:7420", "null", false, 401},
        {false, "100.101.102.103", "100.70.1.2:7420", "https://100.70.1.2:7420", false, 401},
        {false, "100.101.102.103", "100.70.1.2:7420", "http://100.70.1.2:7421", false, 401},
        {false, "100.101.102.103", "127.0.0.1:41234", "http://127.0.0.1:5555", false, 401},
        {false, "100.101.102.103", "127.0.0.1:41234", "http://127.0.0.1:41234", false, 401},
        {false, "100.101.102.103", "localhost:41234", "http://localhost:41234", false, 401},
        // Not a same-user device, and the token's own admission, whatever the names.
        {false, "100.101.102.104", "100.70.1.2:7420", nullptr, false, 401},
        {false, "100.101.102.104", "attacker.example", "https://evil.example", true, 0},
        {false, "100.101.102.103", "127.0.0.1:41234", "http://127.0.0.1:5555", true, 0},
        // --no-auth on this machine.
        {true, "127.0.0.1", "127.0.0.1:7420", nullptr, false, 0},
        {true, "127.0.0.1", "127.0.0.1:7420", "http://127.0.0.1:7420", false, 0},
        {true, "127.0.0.1", "localhost:7420", "http://localhost:7420", false, 0},
        {true, "::1", "[::1]:7420", "http://[::1]:7420", false, 0},
        {true, "127.0.0.1", "127.0.0.1:7420", "lurvik://localhost", false, 0},
        {true, "127.0.0.1", "127.0.0.1:7420", "http://localhost:3000", false, 403},
        {true, "127.0.0.1", "127.0.0.1:7420", "http://127.0.0.1:7421", false, 403},
        {true, "127.0.0.1", "attacker.example:7420", nullptr, false, 403},
        {true, "127.0.0.1", "attacker.example:7420", "http://attacker.example:7420", false, 403},
        {true, "127.0.0.1", "10.9.9.9:7420", nullptr, false, 403},
        {true, "127.0.0.1", "[::2]:7420", nullptr, false, 403},
        {true, "127.0.0.1", nullptr, nullptr, false, 403},
    };
    // These are the names the daemon may be called by: its tailnet address and name, its LAN
    // address and its host name. The rows accept them with or without a port, in either case, and
    // with a closing dot; the host name also with ".local".
    auto facts = std::make_shared<testing::FixedHostFacts>("devbox");
    facts->with_tailscale_peer("100.101.102.103")
        .with_tailscale_self({"100.70.1.2", "devbox.tail1234.ts.net"})
        .with_lan_ip("192.168.1.20");
    for (const auto& c : cases) {
        // Called without the service because send() has no parameter for the local address, which
        // the rows need. The network layer is therefore not part of this test.
        DaemonConfig config;
        config.network_mode = c.no_auth ? NetworkMode::Local : NetworkMode::Tailscale;
        // The configured token also decides the refusal: with one the rows expect 401, as a token
        // would help, and without one 403.
        if (!c.no_auth) config.auth_token = kToken;
        Request req;
        req.path = "/api/v1/guarded";
        req.peer = boost::asio::ip::make_address(c.peer);
        req.local = {boost::asio::ip::make_address(c.no_auth ? "127.0.0.1" : "100.70.1.2"), 7420};
        if (c.host) req.headers.insert("Host", c.host);
        if (c.origin) req.headers.insert("Origin", c.origin);
        if (c.token) req.headers.insert("Authorization", "Bearer " + kToken);
        auto refusal = token_layer_refusal(config, *facts, req);
        // An empty optional means admitted and is mapped to 0, the value the table uses for it.
        EXPECT_EQ(refusal ? refusal->status : 0u, c.status)
            << c.peer << " Host " << (c.host ? c.host : "-") << " Origin " << (c.origin ? c.origin : "-");
    }
}

TEST(TokenLayer, NoAuthRefusalsSayWhy) {
    Fixture open(NetworkMode::Local, /*no_auth=*/true);
    EXPECT_EQ(open.send(http::verb::get, "/api/v1/guarded", {{"Host", "localhost:7420"}}).status, 204u);
    // Host is right here, so the refusal can only come from Origin, and the message has to say so.
    auto r = open.send(http::verb::get, "/api/v1/guarded",
                       {{"Host", "127.0.0.1:7420"}, {"Origin", "http://attacker.example:7420"}});
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, R"({"error":"cross-origin requests need an access token","code":"forbidden"})");
    // Now Host is wrong and no Origin is sent. The message repeats the header as received, port
    // included.
    r = open.send(http::verb::get, "/api/v1/guarded", {{"Host", "attacker.example:7420"}});
    EXPECT_EQ(r.body, R"({"error":"host not allowed: attacker.example:7420","code":"forbidden"})");
    // The health route and the page itself stay open to every name.
    EXPECT_EQ(open.send(http::verb::get, "/api/v1/health", {{"Host", "attacker.example:7420"}}).status, 200u);
}

TEST(Routing, MethodsAllowAndHead) {
    Fixture f;
    // No token is sent: the route is not guarded, so the request gets as far as the method lookup,
    // which answers 405.
    auto r = f.send(http::verb::put, "/api/v1/health");
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(r.body, "");
    // HEAD is listed although it is served by the GET handler.
    EXPECT_EQ(header_of(r, "Allow"), "GET,HEAD");
    // Protected path: the token layer answers first.
    EXPECT_EQ(f.send(http::verb::put, "/api/v1/host/info").status, 401u);
    r = f.send(http::verb::put, "/api/v1/workspaces", {bearer(kToken)});
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(header_of(r, "Allow"), "GET,HEAD,POST");
    // A literal segment wins over a parameter, whatever the method.
    r = f.send(http::verb::delete_, "/api/v1/workspaces/discover", {bearer(kToken)});
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(header_of(r, "Allow"), "GET,HEAD");
    // HEAD of a GET route: same status and headers, flagged to go without a body.
    r = f.send(http::verb::head, "/api/v1/health");
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.head_only);
    EXPECT_EQ(header_of(r, "Content-Type"), "application/json");
    EXPECT_EQ(f.send(http::verb::head, "/api/v1/mcp", {bearer(kToken)}).status, 405u);
    // Every route of the table is routed (its handler answers, whatever it says).
    Router table = routes::build_api_routes();
    // Both totals are fixed on purpose, 35 patterns and 40 pairs of pattern and method, so adding
    // or removing a route means changing them here.
    EXPECT_EQ(table.routes().size(), 35u);
    std::size_t method_routes = 0;
    for (const auto& route : table.routes()) method_routes += route.methods.size();
    EXPECT_EQ(method_routes, 40u);
    for (const auto& route : table.routes()) {
        std::string path = route.pattern;
        // Each placeholder is replaced at most once per pattern. "{id}" cannot hit the inside of
        // "{note_id}" because the opening brace is part of the search text. A route with a new
        // placeholder name needs an entry here to be asked with a plausible value.
        for (auto [from, to] :
             {std::pair{"{id}", "w1"}, {"{sha}", "abc"}, {"{note_id}", "n1"}, {"{session_id}", "s1"}}) {
            auto at = path.find(from);
            if (at != std::string::npos) path.replace(at, std::string(from).size(), to);
        }
        for (const auto& m : route.methods) {
            auto res = f.send(m.method, "/api/v1" + path, {bearer(kToken)});
            EXPECT_NE(res.status, 405u) << path;
            EXPECT_NE(res.status, 401u) << path;
            // An empty 404 is what route() gives when nothing matched. A handler's own 404, say
            // for the unknown workspace w1, has a body and passes.
            EXPECT_FALSE(res.status == 404 && res.body.empty()) << path;
        }
    }
    // An empty segment does not match a parameter. Had a guarded route matched, the answer without
    // a token would be 401.
    EXPECT_EQ(f.send(http::verb::get, "/api/v1/workspaces/").status, 404u);
}

TEST(Routing, PathParametersAreDecoded) {
    // This router replaces the whole table, so the handler shows exactly what the service put into
    // the parameters.
    Router router;
    router.add(http::verb::get, "/items/{id}/x/{sub}", [](const AppState&, Request& req) {
        return Response::text(200, std::string(req.param("id")) + "|" + std::string(req.param("sub")));
    });
    Fixture f(NetworkMode::Local, false, std::nullopt, std::move(router));
    // The path is split while still encoded and each parameter is decoded afterwards, so %2F
    // becomes a slash inside the first parameter instead of starting a new segment. %C3%A9 decodes
    // to the two bytes of one UTF-8 character.
    auto r = f.send(http::verb::get, "/api/v1/items/a%2Fb%20c/x/%C3%A9", {bearer(kToken)});
    EXPECT_EQ(r.body, "a/b c|\xc3\xa9");
    // The byte FF does not occur in valid UTF-8. route() refuses before the handler runs, so
    // handlers may take their parameters to be UTF-8.
    r = f.send(http::verb::get, "/api/v1/items/%FF/x/y", {bearer(kToken)});
    EXPECT_EQ(r.status, 400u);
    // rfind with position 0 can only match at the start, which makes this a test for a prefix.
    EXPECT_EQ(r.body.rfind("Invalid URL: ", 0), 0u);
}

// Read by both the JSON and the query reader below. path is required, while line is declared as
// defaulted and stays 0 when it is not sent.
struct Probe {
    std::string path;
    int line = 0;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, and the unnamed
// one does not. That is why it is closed before this point and opened again after it; Probe can
// still be named from here.
template <>
struct proto::RecordTraits<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields = std::tuple{field("path", &Probe::path), field("line", &Probe::line, defaulted)};
};

namespace {

TEST(Readers, JsonBodyRefusals) {
    Router router;
    router.add(http::verb::post, "/probe", [](const AppState&, Request& req) {
        auto body = read_json_body<Probe>(req);
        // On failure the reader hands back a finished Response, which the handler passes on
        // unchanged. The statuses and texts checked below are therefore the reader's own.
        if (!body) return std::move(body.error());
        return Response::text(200, body->path + ":" + std::to_string(body->line));
    });
    router.add(http::verb::get, "/probe", [](const AppState&, Request& req) {
        auto q = read_query_record<Probe>(req);
        if (!q) return std::move(q.error());
        return Response::text(200, q->path + ":" + std::to_string(q->line));
    });
    Fixture f(NetworkMode::Local, false, std::nullopt, std::move(router));
    auto post = [&](std::string ct, std::string body) {
        std::vector<std::pair<std::string, std::string>> h{bearer(kToken)};
        // An empty ct sends no Content-Type at all, which is a case of its own below.
        if (!ct.empty()) h.emplace_back("Content-Type", ct);
        return f.send(http::verb::post, "/api/v1/probe", h, "127.0.0.1", std::move(body));
    };
    EXPECT_EQ(post("application/json", R"({"path":"a","line":3})").body, "a:3");
    // A "+json" suffix counts as JSON, and a charset parameter after it does no harm. line is left
    // out here and takes its default.
    EXPECT_EQ(post("application/vnd.x+json; charset=utf-8", R"({"path":"a"})").status, 200u);
    auto r = post("text/plain", R"({"path":"a"})");
    EXPECT_EQ(r.status, 415u);
    EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(post("", R"({"path":"a"})").status, 415u);
    // One byte over the limit. Blanks alone are not valid JSON either, so getting 413 and not 400
    // shows that the size is checked before the parser runs.
    r = post("application/json", std::string(kBodyLimit + 1, ' '));
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
    // Text that is no JSON gives 400; JSON that parses but does not fit the record, as in the next
    // case, gives 422.
    r = post("application/json", R"({"path":)");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body.rfind("Failed to parse the request body as JSON: ", 0), 0u) << r.body;
    r = post("application/json", "{}");
    EXPECT_EQ(r.status, 422u);
    // Column 2 is the closing brace of "{}": the missing field is noticed only where the object
    // ends.
    EXPECT_EQ(r.body,
              "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 column 2");
    EXPECT_EQ(header_of(r, "Content-Type"), "text/plain; charset=utf-8");

    auto get = [&](std::string q) { return f.send(http::verb::get, "/api/v1/probe?" + q, {bearer(kToken)}); };
    // In a query the plus is a blank and %2F a slash, so path reads "a b/". The unknown field x is
    // ignored.
    EXPECT_EQ(get("path=a+b%2F&line=7&x=1").body, "a b/:7");
    r = get("line=7");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Failed to deserialize query string: missing field `path`");
    // A value of the wrong type is a 400 here, whereas a JSON body that misses the record gets
    // 422.
    EXPECT_EQ(get("path=a&line=x").status, 400u);
}

TEST(Readers, WebSocketUpgradeRefusals) {
    Fixture f;
    // The token is added to each call, so that what comes back is the upgrade check's refusal and
    // not the token layer's.
    auto ws = [&](std::vector<std::pair<std::string, std::string>> h) {
        h.push_back(bearer(kToken));
        return f.send(http::verb::get, "/api/v1/ws", h).body;
    };
    // Each step adds the header the previous one lacked, which fixes the order of the checks:
    // Connection, Upgrade, version, key. Connection is read as a list without regard to case, so
    // "keep-alive, Upgrade" passes its check.
    EXPECT_EQ(ws({}), "Connection header did not include 'upgrade'");
    EXPECT_EQ(ws({{"Connection", "keep-alive, Upgrade"}}), "`Upgrade` header did not include 'websocket'");
    EXPECT_EQ(ws({{"Connection", "upgrade"}, {"Upgrade", "websocket"}}),
              "`Sec-WebSocket-Version` header did not include '13'");
    EXPECT_EQ(ws({{"Connection", "upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}}),
              "`Sec-WebSocket-Key` header missing");
}

TEST(Health, AnswersTheRecord) {
    Fixture f(NetworkMode::Tailscale);
    auto r = f.send(http::verb::get, "/api/v1/health");
    EXPECT_EQ(r.status, 200u);
    // The service runs inside the test process, so its pid is the test's own. The version is
    // written out and has to be changed here together with the daemon's.
    EXPECT_EQ(
        r.body,
        fmt::format(R"({{"status":"ok","version":"0.5.1","pid":{},"hostname":"devbox","network_mode":"tailscale"}})",
                    ::getpid()));
}

// Lays out a small front end in "web" with a file named secret.txt next to it, outside the served
// folder. Two links inside the folder lead out, one to that file and one to the parent directory,
// for the tests that must not follow them.
class StaticFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "web";
        std::filesystem::create_directories(root / "assets");
        std::filesystem::create_directories(root / "docs");
        testing::write_file(root / "index.html", "<html>app</html>");
        testing::write_file(root / "assets" / "app.js", "console.log(1)");
        testing::write_file(root / "docs" / "index.html", "<html>docs</html>");
        testing::write_file(dir / "secret.txt", "secret");
        std::filesystem::create_symlink(dir / "secret.txt", root / "leak.txt");
        std::filesystem::create_directory_symlink(dir.path(), root / "up");
    }
    // A static answer may name a file to send instead of holding its bytes in body. This reads
    // whichever is in use, so the tests can compare contents either way.
    std::string body_of(const Response& r) { return r.file ? testing::slurp(*r.file) : r.body; }
    testing::TempDir dir;
    std::filesystem::path root;
};

TEST_F(StaticFixture, ServesFilesAndFallsBackToIndex) {
    Fixture f(NetworkMode::Local, false, root);
    auto r = f.send(http::verb::get, "/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(body_of(r), "<html>app</html>");
    EXPECT_EQ(header_of(r, "Content-Type"), "text/html");
    r = f.send(http::verb::get, "/assets/app.js");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(body_of(r), "console.log(1)");
    EXPECT_EQ(header_of(r, "Content-Type"), "text/javascript");
    // Paths without a file get the index page but keep status 404. An API path that matches no
    // route ends up here too, as route() passes it on to the static folder.
    for (const char* spa : {"/settings", "/api/v1/nothing", "/assets/missing.js"}) {
        r = f.send(http::verb::get, spa);
        EXPECT_EQ(r.status, 404u) << spa;
        EXPECT_EQ(body_of(r), "<html>app</html>") << spa;
        EXPECT_EQ(header_of(r, "Content-Type"), "text/html");
    }
    r = f.send(http::verb::get, "/docs");
    // Without the closing slash, relative links in the page would resolve against the parent, so
    // the browser is sent to the address that has it.
    EXPECT_EQ(r.status, 307u);
    EXPECT_EQ(header_of(r, "Location"), "/docs/");
    EXPECT_EQ(body_of(f.send(http::verb::get, "/docs/")), "<html>docs</html>");
    r = f.send(http::verb::head, "/assets/app.js");
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.head_only);
    EXPECT_EQ(f.send(http::verb::post, "/assets/app.js").status, 405u);
    // The method is refused even where no file exists: /settings gives 404 on GET but 405 here.
    EXPECT_EQ(f.send(http::verb::delete_, "/settings").status, 405u);
}

TEST_F(StaticFixture, NeverLeavesTheFolder) {
    Fixture f(NetworkMode::Local, false, root);
    // Parent segments written plainly or percent-encoded, an encoded backslash, a NUL byte and
    // both links must end in the same 404 with the index page. The answer thus looks like that for
    // any unknown path and tells nothing about the file outside.
    for (const char* evil :
         {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2fsecret.txt",
          "/assets/%2e%2e/%2e%2e/secret.txt", "/leak.txt", "/up/secret.txt", "/..%5csecret.txt", "/%00"}) {
        auto r = f.send(http::verb::get, evil);
        EXPECT_EQ(r.status, 404u) << evil;
        EXPECT_EQ(body_of(r), "<html>app</html>") << evil;
    }
}

TEST_F(StaticFixture, EveryAnswerCarriesTheSecurityHeaders) {
    Fixture f(NetworkMode::Local, false, root);
    // One request for each kind of answer: page, asset, fallback 404, redirect, HEAD, refused
    // method and a path leading out. The headers must not depend on which branch built the
    // response.
    for (auto [method, target] :
         std::initializer_list<std::pair<http::verb, const char*>>{{http::verb::get, "/"},
                                                                   {http::verb::get, "/assets/app.js"},
                                                                   {http::verb::get, "/settings"},
                                                                   {http::verb::get, "/docs"},
                                                                   {http::verb::head, "/"},
                                                                   {http::verb::post, "/"},
                                                                   {http::verb::get, "/../secret.txt"}}) {
        auto r = f.send(method, target);
        EXPECT_EQ(header_of(r, "Content-Security-Policy"), std::string(kStaticContentSecurityPolicy)) << target;
        EXPECT_NE(header_of(r, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << target;
        EXPECT_EQ(header_of(r, "Referrer-Policy"), "no-referrer") << target;
    }
}

// The policy exists twice, in the page's meta element and in the header constant. This reads the
// page from the source tree and compares the texts exactly, so a change to one has to be made in
// the other, down to the blanks.
TEST(StaticPolicy, HeaderRepeatsThePagesOwnPolicy) {
    const std::string page = testing::slurp(std::filesystem::path(LURVIK_SOURCE_DIR) / "ui" / "index.html");
    const std::string meta = "http-equiv=\"Content-Security-Policy\" content=\"";
    const auto at = page.find(meta);
    ASSERT_NE(at, std::string::npos);
    const auto from = at + meta.size();
    // The value ends at the next double quote. That works because keywords inside a policy, such
    // as 'none', use single quotes.
    const std::string page_policy = page.substr(from, page.find('"', from) - from);
    // Browsers ignore frame-ancestors in a meta element, so this part can only be in the header
    // and is added to the page's text here.
    EXPECT_EQ(std::string(kStaticContentSecurityPolicy), page_policy + "; frame-ancestors 'none'");
}

TEST(StaticEncoding, AcceptEncodingTable) {
    struct Case {
        const char* accept;
        bool br, gzip;
    };
    // A weight of zero refuses a coding however it is written, 0 or 0.000, while 0.001 still
    // accepts it. The star stands for codings that are not named: in "br ; q=0.0, *" gzip is
    // accepted and br stays refused. Names are compared without regard to case, and an empty
    // header accepts neither.
    for (auto c :
         {Case{"gzip, deflate, br", true, true}, Case{"gzip", false, true}, Case{"BR;q=0.5", true, false},
          Case{"br;q=0, gzip;q=0.000", false, false}, Case{"br ; q=0.0, *", false, true}, Case{"*;q=0", false, false},
          Case{"identity", false, false}, Case{"", false, false}, Case{"gzip;q=1.0,br;q=0.001", true, true}}) {
        EXPECT_EQ(accepts_encoding(c.accept, "br"), c.br) << c.accept;
        EXPECT_EQ(accepts_encoding(c.accept, "gzip"), c.gzip) << c.accept;
    }
}

TEST_F(StaticFixture, PrecompressedSiblingsWhenAccepted) {
    testing::write_file(root / "assets" / "app.js.gz", "GZ");
    testing::write_file(root / "assets" / "app.js.br", "BR");
    testing::write_file(root / "index.html.gz", "GZ-INDEX");
    // A compressed sibling that is a link out of the folder, next to a plain file that exists: the
    // plain file has to be sent.
    std::filesystem::create_symlink(dir / "secret.txt", root / "assets" / "solo.js.gz");
    testing::write_file(root / "assets" / "solo.js", "solo");
    testing::write_file(root / "assets" / "edited.js", "edited");
    testing::write_file(root / "assets" / "edited.js.gz", "STALE");
    // The time is set a full hour back rather than left to the order of writing, since two files
    // written in a row can have equal timestamps.
    std::filesystem::last_write_time(
        root / "assets" / "edited.js.gz",
        std::filesystem::last_write_time(root / "assets" / "edited.js") - std::chrono::hours(1));
    Fixture f(NetworkMode::Local, false, root);
    struct Case {
        const char* target;
        const char* accept;  // nullptr: no Accept-Encoding
        const char* body;
        const char* encoding;  // "<absent>": identity
    };
    // When both codings are accepted br is chosen, and "br;q=0" brings gzip back. The index page
    // has only a .gz sibling and /docs/ has none, so there the plain file is sent although both
    // codings are accepted.
    for (auto c : {Case{"/assets/app.js", "gzip, deflate, br", "BR", "br"},
                   Case{"/assets/app.js", "gzip", "GZ", "gzip"}, Case{"/assets/app.js", "br;q=0, gzip", "GZ", "gzip"},
                   Case{"/assets/app.js", nullptr, "console.log(1)", "<absent>"},
                   Case{"/assets/app.js", "identity", "console.log(1)", "<absent>"},
                   Case{"/", "gzip", "GZ-INDEX", "gzip"}, Case{"/docs/", "gzip, br", "<html>docs</html>", "<absent>"},
                   // A sibling leading out of the folder, or older than its file, is never sent.
                   Case{"/assets/solo.js", "gzip", "solo", "<absent>"},
                   Case{"/assets/edited.js", "gzip", "edited", "<absent>"}}) {
        testing::HeaderList h;
        if (c.accept) h.emplace_back("Accept-Encoding", c.accept);
        auto r = f.send(http::verb::get, c.target, h);
        EXPECT_EQ(r.status, 200u) << c.target << " " << (c.accept ? c.accept : "-");
        EXPECT_EQ(body_of(r), c.body) << c.target << " " << (c.accept ? c.accept : "-");
        EXPECT_EQ(header_of(r, "Content-Encoding"), c.encoding) << c.target;
        // The type is that of the asked file, not of the .br or .gz sibling that supplies the
        // bytes.
        EXPECT_EQ(header_of(r, "Content-Type"),
                  std::string(c.target).ends_with(".js") ? "text/javascript" : "text/html");
        // Accept-Encoding is listed even when the plain form is sent, because another client may
        // get a coded one from the same address. The static and the CORS part share one header, in
        // this order.
        EXPECT_EQ(header_of(r, "Vary"), "Accept-Encoding, " + std::string(kCorsVary));
    }
    // The coded form has a validator of its own.
    auto plain = f.send(http::verb::get, "/assets/app.js");
    auto br = f.send(http::verb::get, "/assets/app.js", {{"Accept-Encoding", "br"}});
    EXPECT_NE(header_of(plain, "ETag"), header_of(br, "ETag"));
    // The br form's validator is sent without accepting br. The plain form is chosen, its tag
    // differs, and the full file goes out; with br accepted, as next, the same tag gives 304.
    EXPECT_EQ(f.send(http::verb::get, "/assets/app.js", {{"If-None-Match", header_of(br, "ETag")}}).status, 200u);
    EXPECT_EQ(
        f.send(http::verb::get, "/assets/app.js", {{"Accept-Encoding", "br"}, {"If-None-Match", header_of(br, "ETag")}})
            .status,
        304u);
}

TEST_F(StaticFixture, HashedAssetsAreKeptAndThePageRevalidated) {
    // These names end in a dash and eight characters before the extension, and the eight may
    // themselves hold a dash or an underscore, as in "Dq1-z2Kp". The three characters of
    // "logo-abc" are too few, so that file is treated like an unhashed one.
    testing::write_file(root / "assets" / "index-B3xk_9aQ.js", "hashed");
    testing::write_file(root / "assets" / "monaco-Dq1-z2Kp.css", "hashed css");
    testing::write_file(root / "assets" / "editor.worker-a_B-c9D0.js", "hashed worker");
    testing::write_file(root / "assets" / "index-B3xk_9aQ.js.map", "hashed map");
    testing::write_file(root / "assets" / "logo-abc.svg", "short");
    Fixture f(NetworkMode::Local, false, root);
    // 31536000 seconds are 365 days. Keeping a file that long is right only because new contents
    // get a new name.
    const std::string kept = "public, max-age=31536000, immutable";
    struct Case {
        const char* target;
        unsigned status;
        const char* cache;
    };
    // The last case has a hashed name but no file. Its answer is the index page with 404, which
    // must not be kept, or a browser would hold on to the page in place of an asset that appears
    // later.
    for (auto c :
         {Case{"/assets/index-B3xk_9aQ.js", 200, kept.c_str()}, Case{"/assets/monaco-Dq1-z2Kp.css", 200, kept.c_str()},
          Case{"/assets/editor.worker-a_B-c9D0.js", 200, kept.c_str()},
          Case{"/assets/index-B3xk_9aQ.js.map", 200, kept.c_str()}, Case{"/assets/logo-abc.svg", 200, "no-cache"},
          Case{"/assets/app.js", 200, "no-cache"}, Case{"/", 200, "no-cache"}, Case{"/index.html", 200, "no-cache"},
          Case{"/settings", 404, "no-cache"}, Case{"/assets/gone-B3xk_9aQ.js", 404, "no-cache"}}) {
        auto r = f.send(http::verb::get, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(header_of(r, "Cache-Control"), c.cache) << c.target;
    }
    // The page answers 304 to its own validator, with no body, and 200 once it changed.
    auto first = f.send(http::verb::get, "/");
    const std::string etag = header_of(first, "ETag");
    ASSERT_NE(etag, "<absent>");
    EXPECT_EQ(etag.front(), '"');
    // The validator has to match in its weak form and inside a list as well, and the star matches
    // whatever is there.
    for (const std::string& inm : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        auto r = f.send(http::verb::get, "/", {{"If-None-Match", inm}});
        EXPECT_EQ(r.status, 304u) << inm;
        // No file may be attached to a 304, while the validator and the cache and security headers
        // are still sent.
        EXPECT_FALSE(r.file);
        EXPECT_EQ(header_of(r, "ETag"), etag);
        EXPECT_EQ(header_of(r, "Cache-Control"), "no-cache");
        EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(f.send(http::verb::get, "/", {{"If-None-Match", "\"other\""}}).status, 200u);
    // The fallback answer is no representation of the asked path: never 304.
    EXPECT_EQ(f.send(http::verb::get, "/settings", {{"If-None-Match", "*"}}).status, 404u);
    // The fixture was built before this write, so the new page must be noticed on request; the old
    // validator no longer matches and the full page is sent.
    testing::write_file(root / "index.html", "<html>app, rebuilt</html>");
    auto changed = f.send(http::verb::get, "/", {{"If-None-Match", etag}});
    EXPECT_EQ(changed.status, 200u);
    EXPECT_EQ(body_of(changed), "<html>app, rebuilt</html>");
}

TEST_F(StaticFixture, NotModifiedOverTheSocket) {
    testing::TestDaemonOptions o = Fixture::options(NetworkMode::Local, false, root, table_with_probe());
    // The same options as in process, but the daemon now listens, so this checks what goes over
    // the connection rather than the Response object.
    o.served = true;
    testing::TestDaemon served(std::move(o));
    auto first = served.request(http::verb::get, "/");
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, "<html>app</html>");
    auto again = served.request(http::verb::get, "/", {{"If-None-Match", first.header("ETag")}});
    EXPECT_EQ(again.status, 304u);
    // In process a 304 is only a status without a file; here the client sees that no body follows
    // it.
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.header("ETag"), first.header("ETag"));
}

TEST_F(StaticFixture, MissingFolderOrIndex) {
    // Three ways to have no page: no folder configured, a configured folder that does not exist,
    // and a folder without index.html.
    Fixture none;
    EXPECT_EQ(none.send(http::verb::get, "/").status, 404u);
    EXPECT_EQ(none.send(http::verb::get, "/settings").body, "");
    // The constructor finds nothing at this path and leaves its folder unset, so requests are
    // answered as if none had been configured.
    Fixture absent(NetworkMode::Local, false, dir / "nope");
    EXPECT_EQ(absent.send(http::verb::get, "/").status, 404u);
    // The folder itself still exists and is served, but the fallback has no page to send: the 404
    // has neither file nor body.
    std::filesystem::remove(root / "index.html");
    Fixture f(NetworkMode::Local, false, root);
    auto r = f.send(http::verb::get, "/settings");
    EXPECT_EQ(r.status, 404u);
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace lurvik
