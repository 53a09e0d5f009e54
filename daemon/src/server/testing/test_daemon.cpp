/*
 * Runs the daemon's HTTP service for tests, with or without a socket. The constructor builds the
 * state from the options and the fakes, wraps it in an HttpService and, when served, binds that
 * service to a loopback port with its own thread pool. A request then takes one of two paths: over
 * the socket through http_request, or straight into the service through answer, whose Response
 * reply_of turns into the same HttpReply. Tests can therefore be written alike for both.
 */
#include "server/testing/test_daemon.h"

#include <strings.h>

#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "server/app.h"
#include "server/http/http_service.h"
#include "server/io_pool.h"
#include "server/server.h"

namespace lurvik::testing {
namespace {

// Used for requests over the socket, in place of http_request's shorter default.
constexpr std::chrono::milliseconds kClientLimit{20000};

// What a client would read: a streamed file becomes the body, a HEAD answer has none.
HttpReply reply_of(Response res) {
    HttpReply out;
    out.status = res.status;
    // As a client's header table keeps them: a later value of a name replaces an earlier one.
    for (const auto& header : res.headers) {
        // Names are compared without regard to case: "X-A: 1" followed by "x-a: 2" leaves only
        // "x-a: 2".
        std::erase_if(out.headers,
                      [&](const auto& h) { return ::strcasecmp(h.first.c_str(), header.first.c_str()) == 0; });
        out.headers.push_back(header);
    }
    // A file takes precedence over res.body and is read whole into memory; one that cannot be
    // opened gives an empty body. A HEAD answer keeps its status and headers.
    if (res.file && !res.head_only) {
        std::ifstream in(*res.file, std::ios::binary);
        out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (!res.head_only) {
        out.body = std::move(res.body);
    }
    return out;
}

}  // namespace

TestDaemonOptions served() {
    TestDaemonOptions o;
    o.served = true;
    return o;
}

TestDaemonOptions with_wall_clock(std::shared_ptr<const WallClock> clock) {
    TestDaemonOptions o;
    o.wall_clock = std::move(clock);
    return o;
}

AppState build_test_state(const TestDaemonOptions& o, const std::filesystem::path& data_dir, const TestFakes& fakes) {
    std::filesystem::create_directories(data_dir);
    DaemonConfig cfg;
    cfg.bind = "127.0.0.1";
    cfg.port = o.port;
    cfg.data_dir = data_dir;
    cfg.static_dir = o.static_dir;
    cfg.auth_token = o.token;
    cfg.network_mode = o.network_mode;
    AppParts parts;
    parts.os = test_os_env();
    // Replaces what test_os_env supplied only where the test gave something of its own.
    if (o.trash) parts.os.trash = o.trash;
    if (o.wall_clock) parts.os.wall_clock = o.wall_clock;
    parts.watchers = o.watchers;
    // When assembled, the fakes as well as o.watcher and o.host are ignored, and those parts are
    // left for create_app as they are.
    if (!o.assembled) {
        parts.os.ptys = fakes.pty;
        parts.watcher = o.watcher ? o.watcher : fakes.watcher;
        parts.host = o.host ? o.host : fakes.host;
    }
    auto made = create_app(std::move(cfg), std::move(parts));
    if (!made) throw std::runtime_error(made.error().message());
    return made->state;
}

std::vector<nlohmann::json> drain_events(EventReceiver& rx) {
    std::vector<nlohmann::json> out;
    for (;;) {
        auto item = rx.try_receive();
        auto* envelope = std::get_if<EnvelopePtr>(&item);
        // The first item that is not an envelope ends the loop, so the call does not wait for
        // later events.
        if (!envelope) break;
        nlohmann::json e = nlohmann::json::parse((*envelope)->serialize());
        // Only these two keys are kept, so tests can compare events without the envelope's other
        // fields. A key the envelope lacks comes out as null.
        out.push_back({{"workspace_id", e["workspace_id"]}, {"event", e["event"]}});
    }
    return out;
}

// The service, and when served the threads and the server that put it on a socket.
struct TestDaemon::Serving {
    explicit Serving(std::shared_ptr<const HttpService> service) : service(std::move(service)) {}

    std::shared_ptr<const HttpService> service;
    std::optional<IoPool> pool;
    std::shared_ptr<Server> server;

    Server& served() const {
        // Makes the served-only calls, such as port() and shutdown_gracefully(), fail with a clear
        // message in process instead of following a null pointer.
        if (!server) throw std::logic_error("the test daemon is not served on a socket");
        return *server;
    }
};

// The members are initialised in the header's order: options_, data_ and fakes have to be ready
// before the state is built from them, and the state before the service and the receiver. A given
// router is handed on as an rvalue, so the caller should not use it for a second daemon.
TestDaemon::TestDaemon(TestDaemonOptions options)
    : options_(std::move(options)),
      state(build_test_state(options_, options_.data_dir.value_or(data_.path()), fakes)),
      serving_(std::make_unique<Serving>(options_.router
                                             ? std::make_shared<const HttpService>(state, std::move(*options_.router))
                                             : std::make_shared<const HttpService>(state))),
      events(state.event_bus->receiver()) {
    if (!options_.served) return;
    auto& pool = serving_->pool.emplace(1, options_.threads);
    auto bound =
        Server::bind(pool, {boost::asio::ip::make_address("127.0.0.1"), 0}, serving_->service, options_.limits);
    if (!bound) throw std::runtime_error(bound.error().message());
    serving_->server = *bound;
    serving_->server->start();
    pool.start();
}

TestDaemon::~TestDaemon() {
    if (!serving_->pool) return;
    // join waits for the serving threads to end, so none still uses the server when it is
    // released. The resets are explicit because members are destroyed in reverse order, which
    // would take events before serving_.
    serving_->pool->stop();
    serving_->pool->join();
    // The server and its threads go before the bus receiver does.
    serving_->server.reset();
    serving_->pool.reset();
}

HttpReply TestDaemon::request(http::verb method, const std::string& target, HeaderList headers, std::string body,
                              const std::string& peer) {
    // Over the socket `peer` has no effect: the client connects from this machine.
    if (serving_->server)
        return http_request(port(), method, target, std::move(headers), std::move(body), kClientLimit);
    return reply_of(answer(method, target, std::move(headers), std::move(body), peer));
}

Response TestDaemon::answer(http::verb method, const std::string& target, HeaderList headers, std::string body,
                            const std::string& peer) const {
    Request req;
    req.method = method;
    req.method_text = std::string(http::to_string(method));
    req.target = target;
    const auto q = target.find('?');
    // Splits at the first '?': "/a?b=1?c" gives the path "/a" and the query "b=1?c". Without one,
    // q is npos, the path is the whole target and the query stays empty.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    for (auto& [k, v] : headers) req.headers.insert(k, v);
    // Throws when `peer` is not an IP address literal.
    req.peer = boost::asio::ip::make_address(peer);
    req.local = {boost::asio::ip::make_address("127.0.0.1"), options_.port ? options_.port : std::uint16_t{7420}};
    // A body of exactly kBodyLimit bytes still goes through; with one byte more the service gets
    // the flag and an empty body.
    req.body_too_large = body.size() > kBodyLimit;
    if (!req.body_too_large) req.body = std::move(body);
    return serving_->service->handle(req);
}

HttpReply TestDaemon::send(http::verb method, const std::string& target, std::string body) {
    HeaderList headers;
    // With no token configured the request goes out without an Authorization header.
    if (state.config->auth_token) headers.emplace_back("Authorization", "Bearer " + *state.config->auth_token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return request(method, target, std::move(headers), std::move(body));
}

HttpReply TestDaemon::post(const std::string& target, const nlohmann::json& body) { return post(target, body.dump()); }

std::uint16_t TestDaemon::port() const { return serving_->served().local_endpoint().port(); }

std::size_t TestDaemon::open_connections() const { return serving_->served().open_connections(); }
std::size_t TestDaemon::waiting_requests() const { return serving_->served().waiting_requests(); }
std::size_t TestDaemon::running_workspace_requests() const { return serving_->served().running_workspace_requests(); }

void TestDaemon::shutdown_gracefully() {
    // The wait below has no time limit and keeps `done` alive on this stack until the callback has
    // run. The callback must come from another thread and only once, as a second set_value would
    // throw.
    std::promise<void> done;
    serving_->served().shutdown([&] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace lurvik::testing
