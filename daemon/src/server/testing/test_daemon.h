#pragma once
// The daemon for tests: shared state over a temporary data folder and the whole HTTP
// service. Requests go to the service in process, as the server hands them over; the
// served variant puts the same service on a loopback socket, for tests of the socket and
// the WebSocket sessions. The state is built in one place, `build_test_state`. The service
// and the server stay in the .cpp, so a test sees neither Beast nor the HTTP frame unless
// it includes them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/network_mode.h"
#include "os/trash.h"
#include "os/wall_clock.h"
#include "review/review_store.h"
#include "server/server_limits.h"
#include "server/testing/fixed_host_facts.h"
#include "server/testing/recording_watcher.h"
#include "server/testing/test_clients.h"
#include "state/event_bus.h"
#include "state/state.h"
#include "terminal/terminal.h"
#include "testing/fake_pty.h"
#include "testing/test_os_env.h"
#include "testing/test_support.h"

namespace lurvik {
class Router;
struct Response;
}  // namespace lurvik

namespace lurvik::testing {

struct TestDaemonOptions {
    std::optional<std::string> token = std::string(64, 't');  // none: --no-auth
    NetworkMode network_mode = NetworkMode::Local;
    std::uint16_t port = 0;  // the configured port (the served one is chosen by the system)
    std::optional<std::filesystem::path> static_dir;
    // The data folder (state.db); a fresh temporary one when absent.
    std::optional<std::filesystem::path> data_dir;
    // The route table; the daemon's own when absent.
    std::shared_ptr<Router> router;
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
    // A watcher of the test's own, in place of the recording one (not assembled only).
    std::shared_ptr<watcher::WorkspaceWatcher> watcher;
    // On a loopback socket, with `threads` serving threads and these limits.
    bool served = false;
    unsigned threads = 4;
    ServerLimits limits;
};

// The default daemon, on a loopback socket.
TestDaemonOptions served();

// The default daemon in process, its wall clock the one given.
TestDaemonOptions with_wall_clock(std::shared_ptr<const WallClock> clock);

// The fakes a test-built state uses.
struct TestFakes {
    std::shared_ptr<FixedHostFacts> host = std::make_shared<FixedHostFacts>();
    std::shared_ptr<RecordingWatcher> watcher = std::make_shared<RecordingWatcher>();
    std::shared_ptr<FakePtySystem> pty = std::make_shared<FakePtySystem>();
};

// The one place tests build the daemon's shared state.
AppState build_test_state(const TestDaemonOptions& o, const std::filesystem::path& data_dir, const TestFakes& fakes);

// Every envelope the receiver holds now, as {"workspace_id":..., "event":...} values.
std::vector<nlohmann::json> drain_events(EventReceiver& rx);

class TestDaemon {
public:
    explicit TestDaemon(TestDaemonOptions options = {});
    ~TestDaemon();
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    // A request with the given headers only. In process it comes from `peer` to
    // 127.0.0.1 on the configured port (7420 when none is).
    HttpReply request(http::verb method, const std::string& target, HeaderList headers = {}, std::string body = {},
                      const std::string& peer = "127.0.0.1");
    // In process: the service's own answer, as the server would go on to write it.
    Response answer(http::verb method, const std::string& target, HeaderList headers = {}, std::string body = {},
                    const std::string& peer = "127.0.0.1") const;
    // An authorised request; a body is sent as JSON.
    HttpReply send(http::verb method, const std::string& target, std::string body = {});
    HttpReply get(const std::string& target) { return send(http::verb::get, target); }
    HttpReply post(const std::string& target, const std::string& body) { return send(http::verb::post, target, body); }
    HttpReply post(const std::string& target, const char* body) { return post(target, std::string(body)); }
    HttpReply post(const std::string& target, const nlohmann::json& body);

    const std::filesystem::path& data_dir() const { return state.config->data_dir; }
    std::string token() const { return state.config->auth_token.value_or(""); }
    ReviewStore& store() { return *state.review_store; }
    // The commands handed to the recording watcher so far, as "watch id root" / "unwatch id".
    std::vector<std::string> watcher_commands() { return fakes.watcher->take(); }

    // Served only.
    std::uint16_t port() const;
    std::size_t open_connections() const;
    std::size_t waiting_requests() const;
    std::size_t running_workspace_requests() const;
    void shutdown_gracefully();

private:
    struct Serving;

    TempDir data_;
    TestDaemonOptions options_;

public:
    TestFakes fakes;
    AppState state;

private:
    std::unique_ptr<Serving> serving_;

public:
    // Everything emitted on the bus since the daemon was made.
    EventReceiver events;
};

}  // namespace lurvik::testing
