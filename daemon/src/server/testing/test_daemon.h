#pragma once
// The daemon for tests: shared state over a temporary data folder and the whole HTTP
// service. Requests go to the service in process, as the server hands them over; the
// served variant puts the same service on a loopback socket, for tests of the socket and
// the WebSocket sessions. The state is built in one place, `build_test_state`.

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "review/review_store.h"
#include "server/app.h"
#include "server/http/http_service.h"
#include "server/io_pool.h"
#include "server/server.h"
#include "server/testing/fixed_host_facts.h"
#include "server/testing/recording_watcher.h"
#include "server/testing/test_clients.h"
#include "state/event_bus.h"
#include "terminal/terminal.h"
#include "testing/fake_pty.h"
#include "testing/test_os_env.h"
#include "testing/test_support.h"

namespace lurvik::testing {

struct TestDaemonOptions {
    std::optional<std::string> token = std::string(64, 't');  // none: --no-auth
    NetworkMode network_mode = NetworkMode::Local;
    std::uint16_t port = 0;  // the configured port (the served one is chosen by the system)
    std::optional<std::filesystem::path> static_dir;
    // The data folder (state.db); a fresh temporary one when absent.
    std::optional<std::filesystem::path> data_dir;
    // The route table; the daemon's own when absent.
    std::optional<Router> router;
    // The host facts of a test-built state; fixed "testhost" facts when absent.
    std::shared_ptr<FixedHostFacts> host;
    // The Trash; one that deletes for good when absent.
    std::shared_ptr<Trash> trash;
    // The wall clock (stored times, event stamps); the machine's when absent.
    std::shared_ptr<const WallClock> wall_clock;
    // Either way the state is built by create_app over the test seam (testing::test_os_env).
    // Assembled as lurvik-daemon assembles itself: the machine's host facts, terminals on real
    // pseudo-terminals, and real watchers when `watchers` is set (else an idle one). Otherwise
    // fixed host facts, a recording watcher (so no answer is kept: each is computed afresh)
    // and terminals on a fake pseudo-terminal.
    bool assembled = false;
    bool watchers = false;
    // On a loopback socket, with `threads` serving threads and these limits.
    bool served = false;
    unsigned threads = 4;
    ServerLimits limits;
};

// The default daemon, on a loopback socket.
inline TestDaemonOptions served() {
    TestDaemonOptions o;
    o.served = true;
    return o;
}

// The default daemon in process, its wall clock the one given.
inline TestDaemonOptions with_wall_clock(std::shared_ptr<const WallClock> clock) {
    TestDaemonOptions o;
    o.wall_clock = std::move(clock);
    return o;
}

// The fakes a test-built state uses.
struct TestFakes {
    std::shared_ptr<FixedHostFacts> host = std::make_shared<FixedHostFacts>();
    std::shared_ptr<RecordingWatcher> watcher = std::make_shared<RecordingWatcher>();
    std::shared_ptr<FakePtySystem> pty = std::make_shared<FakePtySystem>();
};

// The one place tests build the daemon's shared state.
inline AppState build_test_state(const TestDaemonOptions& o, const std::filesystem::path& data_dir,
                                 const TestFakes& fakes) {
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
    if (o.trash) parts.os.trash = o.trash;
    if (o.wall_clock) parts.os.wall_clock = o.wall_clock;
    parts.watchers = o.watchers;
    if (!o.assembled) {
        parts.os.ptys = fakes.pty;
        parts.watcher = fakes.watcher;
        parts.host = o.host ? o.host : fakes.host;
    }
    auto made = create_app(std::move(cfg), std::move(parts));
    if (!made) throw std::runtime_error(made.error().message());
    return made->state;
}

// Every envelope the receiver holds now, as {"workspace_id":..., "event":...} values.
inline std::vector<nlohmann::json> drain_events(EventReceiver& rx) {
    std::vector<nlohmann::json> out;
    for (;;) {
        auto item = rx.try_receive();
        auto* envelope = std::get_if<EnvelopePtr>(&item);
        if (!envelope) break;
        nlohmann::json e = nlohmann::json::parse((*envelope)->serialize());
        out.push_back({{"workspace_id", e["workspace_id"]}, {"event", e["event"]}});
    }
    return out;
}

class TestDaemon {
public:
    explicit TestDaemon(TestDaemonOptions options = {})
        : options_(std::move(options)),
          state(build_test_state(options_, options_.data_dir.value_or(data_.path()), fakes)),
          service_(options_.router ? std::make_shared<const HttpService>(state, std::move(*options_.router))
                                   : std::make_shared<const HttpService>(state)),
          events(state.event_bus->receiver()) {
        if (!options_.served) return;
        pool_.emplace(1, options_.threads);
        auto bound = Server::bind(*pool_, {boost::asio::ip::make_address("127.0.0.1"), 0}, service_, options_.limits);
        if (!bound) throw std::runtime_error(bound.error().message());
        server_ = *bound;
        server_->start();
        pool_->start();
    }
    ~TestDaemon() {
        if (!pool_) return;
        pool_->stop();
        pool_->join();
    }
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    // A request with the given headers only. In process it comes from `peer` to
    // 127.0.0.1 on the configured port (7420 when none is).
    HttpReply request(http::verb method, const std::string& target, HeaderList headers = {}, std::string body = {},
                      const std::string& peer = "127.0.0.1") {
        if (server_) return http_request(port(), method, target, std::move(headers), std::move(body), kClientLimit);
        return reply_of(answer(method, target, std::move(headers), std::move(body), peer));
    }
    // In process: the service's own answer, as the server would go on to write it.
    Response answer(http::verb method, const std::string& target, HeaderList headers = {}, std::string body = {},
                    const std::string& peer = "127.0.0.1") const {
        Request req;
        req.method = method;
        req.method_text = std::string(http::to_string(method));
        req.target = target;
        const auto q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos) req.query = target.substr(q + 1);
        for (auto& [k, v] : headers) req.headers.insert(k, v);
        req.peer = boost::asio::ip::make_address(peer);
        req.local = {boost::asio::ip::make_address("127.0.0.1"), options_.port ? options_.port : std::uint16_t{7420}};
        req.body_too_large = body.size() > kBodyLimit;
        if (!req.body_too_large) req.body = std::move(body);
        return service_->handle(req);
    }
    // An authorised request; a body is sent as JSON.
    HttpReply send(http::verb method, const std::string& target, std::string body = {}) {
        HeaderList headers;
        if (state.config->auth_token) headers.emplace_back("Authorization", "Bearer " + *state.config->auth_token);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return request(method, target, std::move(headers), std::move(body));
    }
    HttpReply get(const std::string& target) { return send(http::verb::get, target); }
    HttpReply post(const std::string& target, const std::string& body) { return send(http::verb::post, target, body); }
    HttpReply post(const std::string& target, const char* body) { return post(target, std::string(body)); }
    HttpReply post(const std::string& target, const nlohmann::json& body) { return post(target, body.dump()); }

    const std::filesystem::path& data_dir() const { return state.config->data_dir; }
    std::string token() const { return state.config->auth_token.value_or(""); }
    ReviewStore& store() { return *state.review_store; }
    // The commands handed to the recording watcher so far, as "watch id root" / "unwatch id".
    std::vector<std::string> watcher_commands() { return fakes.watcher->take(); }

    // Served only.
    std::uint16_t port() const { return served().local_endpoint().port(); }
    std::size_t open_connections() const { return served().open_connections(); }
    void shutdown_gracefully() {
        std::promise<void> done;
        served().shutdown([&] { done.set_value(); });
        done.get_future().wait();
    }

private:
    static constexpr std::chrono::milliseconds kClientLimit{20000};

    Server& served() const {
        if (!server_) throw std::logic_error("the test daemon is not served on a socket");
        return *server_;
    }
    // What a client would read: a streamed file becomes the body, a HEAD answer has none.
    static HttpReply reply_of(Response res) {
        HttpReply out;
        out.status = res.status;
        for (auto& [k, v] : res.headers) out.headers.set(k, v);
        if (res.file && !res.head_only) {
            std::ifstream in(*res.file, std::ios::binary);
            out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (!res.head_only) {
            out.body = std::move(res.body);
        }
        return out;
    }

    TempDir data_;
    TestDaemonOptions options_;

public:
    TestFakes fakes;
    AppState state;

private:
    std::shared_ptr<const HttpService> service_;

public:
    // Everything emitted on the bus since the daemon was made.
    EventReceiver events;

private:
    std::optional<IoPool> pool_;
    std::shared_ptr<Server> server_;
};

}  // namespace lurvik::testing
