// The HTTP server over real sockets: keep-alive, HEAD, streaming, limits, graceful stop.
#include "server/server.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "server/http/request_readers.h"
#include "server/routes/api_routes.h"
#include "server/testing/http_connection.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

using Conn = testing::HttpConnection;

// Body record of the `/echo` route. The unnamed namespace closes after it because the
// `proto::RecordTraits` specialization has to sit in a namespace that encloses `proto`, which the
// unnamed one does not.
struct Probe {
    std::string name;
};

}  // namespace

// Ties the JSON key "name" to `Probe::name` for `read_json_body<Probe>`. It has to be declared
// ahead of `test_router`, where that template is first used with `Probe`.
template <>
struct proto::RecordTraits<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields = std::tuple{field("name", &Probe::name)};
};

namespace {

// The daemon on a loopback socket with `router` (the test table when absent).
testing::TestDaemonOptions serving(std::optional<Router> router, ServerLimits limits = {}) {
    auto o = testing::served();
    // Without a router the options keep whatever `served()` put there. The table is moved into
    // shared ownership, so it lives as long as the options or the daemon hold it.
    if (router) o.router = std::make_shared<Router>(std::move(*router));
    o.limits = limits;
    return o;
}

// The API's own routes plus two helpers, registered without the "/api/v1" prefix that requests to
// them carry. `slow_started` is captured as a raw pointer, so the counter must outlive the daemon
// that serves this router.
Router test_router(std::atomic<int>* slow_started = nullptr) {
    Router r = routes::build_api_routes();
    r.add(http::verb::post, "/echo", [](const AppState&, Request& req) {
        auto body = read_json_body<Probe>(req);
        // A body that fails to parse ends the request with the reader's own error, which is how a
        // body of blanks comes back as 400.
        if (!body) return std::move(body.error());
        return Response::text(200, body->name);
    });
    r.add(http::verb::get, "/slow", [slow_started](const AppState&, Request&) {
        // Counted before the sleep, so a caller that sees the counter move knows the request is in
        // progress with about 300 ms still to run.
        if (slow_started) ++*slow_started;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Response::text(200, "done");
    });
    return r;
}

TEST(HttpServer, KeepAliveHeadAndHttp10) {
    testing::TestDaemon server(serving(test_router()));
    Conn c(server.port());
    auto head = c.request(http::verb::head, "/api/v1/health");
    EXPECT_EQ(head.result_int(), 200u);
    auto get = c.request(http::verb::get, "/api/v1/health");
    EXPECT_EQ(get.result_int(), 200u);
    // HEAD announced the same length and sent no body (the next answer parsed cleanly).
    EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
    // The third request on the same connection: it parses only if neither the HEAD nor the GET
    // answer left stray bytes behind.
    auto posted = c.request(http::verb::post, "/api/v1/echo", 11,
                            {{"Authorization", "Bearer " + server.token()}, {"Content-Type", "application/json"}},
                            R"({"name":"n1"})");
    EXPECT_EQ(posted.body(), "n1");
    Conn old(server.port());
    // Version 10 is HTTP/1.0, where a connection is not kept unless the client asks for it. The
    // answer must say so, and the blocking read below must then end in `eof` rather than wait for
    // more.
    auto r = old.request(http::verb::get, "/api/v1/health", 10);
    EXPECT_FALSE(r.keep_alive());
    boost::system::error_code ec;
    char byte;
    old.socket.read_some(boost::asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST(HttpServer, OversizedBodyIsRefusedAndTheConnectionClosed) {
    testing::TestDaemon server(serving(test_router()));
    Conn c(server.port());
    // One byte past the limit. Blanks suffice, because the size is judged before the content: the
    // answer is 413, not a JSON error.
    auto r = c.request(http::verb::post, "/api/v1/echo", 11,
                       {{"Authorization", "Bearer " + server.token()}, {"Content-Type", "application/json"}},
                       std::string(kBodyLimit + 1, ' '));
    EXPECT_EQ(r.result_int(), 413u);
    EXPECT_EQ(r.body(), "Failed to buffer the request body: length limit exceeded");
    // Bytes of the refused body may still be on their way; on a reused connection they would be
    // taken for the start of the next request.
    EXPECT_FALSE(r.keep_alive());
    // Exactly at the limit is read (and then refused as JSON syntax, not size).
    Conn c2(server.port());
    r = c2.request(http::verb::post, "/api/v1/echo", 11,
                   {{"Authorization", "Bearer " + server.token()}, {"Content-Type", "application/json"}},
                   std::string(kBodyLimit, ' '));
    EXPECT_EQ(r.result_int(), 400u);
}

TEST(HttpServer, StreamsLargeStaticFiles) {
    testing::TempDir dir;
    // 3145745 bytes: the odd 17 leave a short tail after 768 full blocks of 4096.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // Marks the start of each 4096-byte block with a letter that cycles through 26, for example
    // 'a' at 0, 'b' at 4096 and 'o' at 3145728. A block dropped, repeated or swapped with its
    // neighbour then changes the body, which plain 'x' would hide.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    testing::write_file(dir / "big.bin", big);
    testing::write_file(dir / "index.html", "<html></html>");
    auto options = testing::served();
    options.static_dir = dir.path();
    testing::TestDaemon server(std::move(options));
    Conn c(server.port());
    auto r = c.request(http::verb::get, "/big.bin");
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(r.body(), big);
    EXPECT_EQ(r[http::field::content_type], "application/octet-stream");
    // A path that matches no file gets the content of index.html, yet keeps the status 404.
    r = c.request(http::verb::get, "/nowhere");
    EXPECT_EQ(r.result_int(), 404u);
    EXPECT_EQ(r.body(), "<html></html>");
}

// Whether the server closes the connection within `limit` (reading and dropping whatever
// it sends first).
bool closed_by_server(tcp::socket& s, boost::asio::io_context& ioc, std::chrono::milliseconds limit) {
    char sink[4096];
    boost::system::error_code ec;
    bool done = false;
    // A `std::function` so that the completion handler can start the next read by name. Both
    // lambdas hold references to the locals above, so the loop has to be run from within this
    // call.
    std::function<void()> read = [&] {
        s.async_read_some(boost::asio::buffer(sink), [&](boost::system::error_code e, std::size_t) {
            if (e) {
                ec = e;
                done = true;
                return;
            }
            // Asio never runs the handler inside `async_read_some` itself, so rearming here loops
            // through the context and does not deepen the stack.
            read();
        });
    };
    read();
    try {
        // Runs the context that carries the reads until `done` is set; a `system_error` thrown out
        // of it counts as "not closed".
        testing::run_with_deadline(ioc, s, done, limit);
    } catch (const boost::system::system_error&) {
        return false;
    }
    // `eof` is an orderly close. A reset counts too, since closing a socket that still has unread
    // input can reach the peer that way.
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

TEST(HttpServer, TwoHostHeadersAreRefused) {
    testing::TestDaemon server(serving(test_router()));
    boost::asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    // Written as raw bytes so that both Host lines reach the server exactly as spelled here.
    boost::asio::write(s, boost::asio::buffer(std::string(
                              "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n")));
    boost::beast::flat_buffer b;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(s, b, res, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res.body(), "Bad Request: more than one Host header");
    EXPECT_TRUE(closed_by_server(s, ioc, std::chrono::seconds(10)));
}

// A client that sends nothing, half a request line, or nothing more after a kept-alive
// answer is closed once its limit has passed.
TEST(HttpServer, SlowAndIdleClientsAreClosedAtTheirLimits) {
    ServerLimits limits;
    // Only these two limits shrink; the body and write limits keep their defaults of 120 s.
    limits.header = std::chrono::milliseconds(300);
    limits.idle = std::chrono::milliseconds(300);
    testing::TestDaemon server(serving(test_router(), limits));
    // The first three cases never complete a header and so run into `header`; the last one is
    // answered in full and then runs into `idle`.
    struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"silent", ""},
        {"half a request line", "GET /api/v1/hea"},
        {"half a header", "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"idle after an answer", "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        boost::asio::io_context ioc;
        tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        if (!c.sent.empty()) boost::asio::write(s, boost::asio::buffer(c.sent));
        // Ten seconds is far above the 300 ms set here but below the defaults of 30 s and 60 s, so
        // a server that ignored the configured limits would fail. The answer in the last case is
        // read and dropped on the way.
        EXPECT_TRUE(closed_by_server(s, ioc, std::chrono::seconds(10))) << c.what;
    }
    // A client that keeps asking within the idle limit is served on one connection.
    Conn c(server.port());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.request(http::verb::get, "/api/v1/health").result_int(), 200u);
}

// At the connection ceiling the connections idle the longest make room, so /health and new
// clients are still answered while a client holds every other connection open.
TEST(HttpServer, HealthAnswersUnderAnIdleConnectionFlood) {
    ServerLimits limits;
    limits.max_connections = 40;
    limits.loopback_reserve = 8;
    testing::TestDaemon server(serving(test_router(), limits));
    boost::asio::io_context ioc;
    // Keeps the client ends open to the end of the test, so a connection that goes away was closed
    // by the server. Declared after `ioc`, the sockets are destroyed before their context.
    std::vector<std::unique_ptr<tcp::socket>> flood;
    // Five times the ceiling, each stuck in half a request line. The header limit stays at its
    // default of 30 s, so places are meant to come free by eviction, not by timeout.
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<tcp::socket>(ioc));
        flood.back()->connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        boost::asio::write(*flood.back(), boost::asio::buffer(std::string("GET /api/v1/hea")));
    }
    for (int i = 0; i < 20; ++i) {
        auto reply = testing::http_request(server.port(), http::verb::get, "/api/v1/health");
        EXPECT_EQ(reply.status, 200u);
    }
    EXPECT_LE(server.open_connections(), 40u);
    EXPECT_TRUE(closed_by_server(*flood.front(), ioc, std::chrono::seconds(10))) << "the oldest idle one made room";
}

TEST(HttpServer, GracefulStopFinishesRequestsInProgress) {
    // Declared before the daemon and therefore destroyed after it, as the `/slow` handler writes
    // to it through a pointer.
    std::atomic<int> started{0};
    auto options = serving(test_router(&started));
    // With no token set, the plain requests below need no Authorization header.
    options.token = std::nullopt;
    testing::TestDaemon server(std::move(options));
    Conn idle(server.port());
    EXPECT_EQ(idle.request(http::verb::get, "/api/v1/health").result_int(), 200u);
    // On its own thread, because the request blocks until the answer arrives while this thread
    // stops the server.
    auto slow = std::async(std::launch::async, [&] {
        Conn c(server.port());
        return c.request(http::verb::get, "/api/v1/slow");
    });
    // Without this wait the stop could come before the request is in progress, and there would be
    // nothing to finish.
    ASSERT_TRUE(testing::wait_for([&] { return started != 0; }, std::chrono::seconds(5)));
    auto t0 = std::chrono::steady_clock::now();
    server.shutdown_gracefully();
    // The handler sleeps 300 ms. Asking for only 100 leaves up to 200 ms for noticing the start,
    // and still shows that the stop waited for the answer.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    auto r = slow.get();
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(r.body(), "done");
    EXPECT_FALSE(r.keep_alive());
    // The idle keep-alive connection was closed, and nothing new is accepted.
    boost::system::error_code ec;
    char byte;
    idle.socket.read_some(boost::asio::buffer(&byte, 1), ec);
    // Any error will do, since the close may show as `eof` or as a reset; a successful read would
    // mean an unexpected byte.
    EXPECT_TRUE(ec);
    boost::asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()}, ec);
    EXPECT_TRUE(ec);
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody) {
    testing::TestDaemon server(serving(test_router()));
    Conn c(server.port());
    std::string body = R"({"name":"after-continue"})";
    std::string head =
        "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    // Sends the header alone. A server that waited for the body first would leave the read below
    // blocked.
    boost::asio::write(c.socket, boost::asio::buffer(head));
    std::string interim;
    // Reading may run past the blank line, but nothing of the final answer can be lost in
    // `interim`: the body it depends on has not been sent yet.
    boost::asio::read_until(c.socket, boost::asio::dynamic_buffer(interim), "\r\n\r\n");
    // `rfind` with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << interim;
    boost::asio::write(c.socket, boost::asio::buffer(body));
    http::response<http::string_body> res;
    http::read(c.socket, c.buffer, res);
    EXPECT_EQ(res.body(), "after-continue");
}

TEST(ListenAddress, NumericForms) {
    EXPECT_EQ(parse_listen_address("127.0.0.1", 80)->port(), 80);
    EXPECT_TRUE(parse_listen_address("::1", 1)->address().is_v6());
    EXPECT_TRUE(parse_listen_address("[::1]", 1));
    EXPECT_EQ(parse_listen_address("localhost", 5)->address().to_string(), "127.0.0.1");
    // Names other than "localhost" are not resolved; they fail as bad syntax.
    EXPECT_EQ(parse_listen_address("example.com", 5).error(), "invalid socket address syntax");
    // The short IPv4 form with three parts is refused as well.
    EXPECT_FALSE(parse_listen_address("1.2.3", 5));
}

TEST(RequestPlace, OnlyAnswersFromMemoryStayOnTheSocketThreadsAndWorkspaceRoutesNameTheirWorkspace) {
    struct Case {
        const char* peer;
        const char* path;
        bool in_place;
        // The path segment as sent, not decoded, or empty when the request is not tied to a
        // workspace's share of the handler threads.
        const char* workspace;
    };
    const Case cases[] = {
        {"127.0.0.1", "/api/v1/health", true, ""},
        {"127.0.0.1", "/api/v1/workspaces/w1/git/status", false, "w1"},
        {"127.0.0.1", "/api/v1/workspaces/w%31/review/notes/n", false, "w%31"},  // as sent
        {"127.0.0.1", "/api/v1/workspaces/w1/git/worktrees/x", true, ""},        // names no route
        {"127.0.0.1", "/api/v1/workspaces/w1", false, ""},  // removing one that is stuck waits on none
        {"127.0.0.1", "/api/v1/workspaces", false, ""},
        {"127.0.0.1", "/api/v1/host/info", false, ""},
        {"127.0.0.1", "/api/v1/mcp", false, ""},
        {"127.0.0.1", "/api/v1/ws", false, ""},
        {"127.0.0.1", "/index.html", true, ""},
        {"100.101.102.103", "/api/v1/health", false, ""},  // the token layer may ask tailscale
        {"::ffff:100.64.0.1", "/api/v1/workspaces/w2/tree", false, "w2"},
        {"192.168.1.5", "/api/v1/health", true, ""},
    };
    testing::TestDaemon daemon;
    const HttpService service(daemon.state);
    for (const auto& c : cases) {
        Request req;
        req.peer = boost::asio::ip::make_address(c.peer);
        req.path = c.path;
        // Placement is asked for directly; no request is sent, so paths such as the `ws` and `mcp`
        // ones are only classified.
        const RequestPlace place = place_of(service, req);
        EXPECT_EQ(place.in_place, c.in_place) << c.peer << " " << c.path;
        EXPECT_EQ(place.workspace, c.workspace) << c.peer << " " << c.path;
    }
}

// What a stuck request holds is the repository: a workspace's routes are dispatched by its git
// folder, shared by its worktrees and by a folder registered again, not by the registration.
TEST(RequestPlace, AWorkspacesRoutesAreDispatchedByItsRepository) {
    testing::TempDir dir;
    // The commit is there because a linked worktree needs one to check out, and the identity is
    // passed inline so that the machine's git settings do not matter. "plain" stays without a
    // repository.
    testing::sh(dir.path(),
                "mkdir main other plain && cd main && git init -q -b main . && "
                "git -c user.name=T -c user.email=t@example.org commit -q --allow-empty -m one && "
                "git worktree add -q ../linked -b linked && cd ../other && git init -q -b main .");
    testing::TestDaemon daemon;
    const HttpService service(daemon.state);
    const auto registered = [&](const std::string& folder) {
        auto reply = daemon.post("/api/v1/workspaces", nlohmann::json{{"root_path", (dir / folder).string()}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.json()["id"].get<std::string>();
    };
    // Gives the queue key a request would wait under, without sending it.
    const auto queue_of = [&](const std::string& id, http::verb method, const std::string& route) {
        Request req;
        req.peer = boost::asio::ip::make_address("127.0.0.1");
        req.method = method;
        req.path = "/api/v1/workspaces/" + id + route;
        return place_of(service, req).queue;
    };
    // `/git/status` stands for the routes that ask git.
    const auto repository_of = [&](const std::string& id) { return queue_of(id, http::verb::get, "/git/status"); };
    const std::string main_id = registered("main");
    const std::string main_repository = repository_of(main_id);
    // Guards the comparisons below: two empty keys would be equal and prove nothing.
    EXPECT_FALSE(main_repository.empty());
    EXPECT_EQ(repository_of(registered("linked")), main_repository) << "a worktree";
    EXPECT_NE(repository_of(registered("other")), main_repository);
    EXPECT_NE(repository_of(registered("plain")), main_repository) << "a folder outside any repository";
    // Removing and registering again yields a new id, so an equal key afterwards can only come
    // from the folder's repository, not from the registration.
    EXPECT_EQ(daemon.send(http::verb::delete_, "/api/v1/workspaces/" + main_id).status, 200u);
    const std::string again = registered("main");
    EXPECT_NE(again, main_id);
    EXPECT_EQ(repository_of(again), main_repository) << "the folder registered again";

    // Routes that never ask git wait apart from git's: requests stuck in git never hold them up.
    struct Route {
        http::verb method;
        const char* route;
        bool asks_git;
    };
    // The method matters as well as the path: GET and HEAD of `/file` go to the files queue, while
    // PUT of the same path waits with git's requests.
    const Route routes[] = {
        {http::verb::get, "/file", false},
        {http::verb::head, "/file", false},
        {http::verb::get, "/files", false},
        {http::verb::post, "/search", false},
        {http::verb::put, "/file", true},
        {http::verb::get, "/tree", true},
        {http::verb::get, "/review/overview", true},
    };
    const std::string files_queue = queue_of(again, http::verb::get, "/files");
    // One repository thus has two keys, one for git's routes and one for plain file routes, and
    // the second still differs between repositories.
    EXPECT_NE(files_queue, main_repository);
    EXPECT_NE(files_queue, queue_of(registered("other"), http::verb::get, "/files")) << "another repository's";
    for (const auto& r : routes)
        EXPECT_EQ(queue_of(again, r.method, r.route), r.asks_git ? main_repository : files_queue) << r.route;
}

}  // namespace
}  // namespace lurvik
