#pragma once
// A real daemon with a review store in a temporary data folder, served on 127.0.0.1 in the
// test process, with a JSON client, a recorder of watcher commands and a terminal manager
// on a fake pseudo-terminal, for route tests that reach the engines.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "testing/engine_test_support.h"
#include "state/event_bus.h"
#include "testing/fake_pty.h"
#include "review/review_store.h"
#include "server/server_test_support.h"
#include "terminal/terminal.h"

namespace lurvik::testing {

class RouteServer {
public:
    RouteServer() : pool_(1, 2) {
        DaemonConfig cfg;
        cfg.bind = "127.0.0.1";
        cfg.auth_token = std::string(64, 'k');
        cfg.data_dir = data_.path();
        AppParts parts = test_app_parts();
        parts.os.ptys = pty;
        parts.watcher = watcher_;
        parts.host = std::make_shared<FixedHostFacts>();
        App app = make_test_app(std::move(cfg), std::move(parts));
        state = app.state;
        auto bound = Server::bind(pool_, {boost::asio::ip::make_address("127.0.0.1"), 0}, app.service);
        EXPECT_TRUE(bound.has_value());
        server_ = *bound;
        server_->start();
        pool_.start();
    }
    ~RouteServer() {
        pool_.stop();
        pool_.join();
    }
    RouteServer(const RouteServer&) = delete;
    RouteServer& operator=(const RouteServer&) = delete;

    struct Reply {
        unsigned status = 0;
        std::string body;
        nlohmann::json json() const { return nlohmann::json::parse(body); }
        // The error message of an error reply.
        std::string error() const { return nlohmann::json::parse(body).value("error", std::string()); }
    };

    Reply send(boost::beast::http::verb method, const std::string& target, const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + std::string(64, 'k')}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = http_request(server_->local_endpoint().port(), method, target, std::move(headers), body);
        return {r.status, r.body};
    }
    Reply get(const std::string& target) { return send(boost::beast::http::verb::get, target); }
    Reply post(const std::string& target, const std::string& body) {
        return send(boost::beast::http::verb::post, target, body);
    }

    // The commands handed to the watcher so far, as "watch id root" / "unwatch id".
    std::vector<std::string> watcher_commands() { return watcher_->take(); }

    std::shared_ptr<FakePtySystem> pty = std::make_shared<FakePtySystem>();
    AppState state;

private:
    std::shared_ptr<testing::RecordingWatcher> watcher_ = std::make_shared<testing::RecordingWatcher>();
    TempDir data_;
    IoPool pool_;
    std::shared_ptr<Server> server_;
};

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

}  // namespace lurvik::testing
