#pragma once
// Route tests on a git repository: a test daemon with the repository registered as its
// workspace, and readers for replies and bus events.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik::testing {

class GitRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestDaemonOptions options;
        options.served = served;
        // Whole-file discards go to a Trash inside the test's own folder.
        options.trash = std::make_shared<FreedesktopTrash>(trash(), ::getuid());
        daemon_ = std::make_unique<TestDaemon>(std::move(options));
        sh(repo(), "git init -q -b main . && git config user.name Tess && git config user.email tess@example.org");
        auto ws = store().upsert_workspace(repo());
        ASSERT_TRUE(ws);
        id_ = ws->id;
    }

    TestDaemon& daemon() { return *daemon_; }
    const std::filesystem::path& repo() const { return repo_.path(); }
    std::filesystem::path trash() const { return trash_home_.path() / "Trash"; }
    const std::string& id() const { return id_; }
    ReviewStore& store() { return daemon_->store(); }

    // Authorised requests below /api/v1.
    HttpReply call(http::verb method, const std::string& target, const std::string& body = {}) {
        return daemon_->send(method, std::string(kApiPrefix) + target, body);
    }
    HttpReply get(const std::string& target) { return call(http::verb::get, target); }
    HttpReply post(const std::string& target, const std::string& body) { return call(http::verb::post, target, body); }
    HttpReply post(const std::string& target, const char* body) { return post(target, std::string(body)); }
    HttpReply post(const std::string& target, const nlohmann::json& body) { return post(target, body.dump()); }

    // The envelopes emitted since the last call ({"workspace_id", "event"} kept).
    std::vector<nlohmann::json> take_events() { return drain_events(daemon_->events); }

    // Served only: the port and the token of the daemon's socket.
    std::uint16_t port() const { return daemon_->port(); }
    std::string token() const { return daemon_->token(); }

    // Set by a fixture whose tests need the daemon on a socket, before SetUp.
    bool served = false;

private:
    TempDir trash_home_;
    TempDir repo_;
    std::unique_ptr<TestDaemon> daemon_;
    std::string id_;
};

inline nlohmann::json body_of(const HttpReply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

// The hunks of `git diff` output for one file, each with the file's header, as a client
// sends them.
inline std::vector<std::string> hunk_patches(const std::string& diff) {
    std::vector<std::string> out;
    auto first = diff.find("\n@@");
    if (first == std::string::npos) return out;
    const std::string header = diff.substr(0, first + 1);
    std::size_t at = first + 1;
    while (at < diff.size()) {
        auto next = diff.find("\n@@", at);
        auto end = next == std::string::npos ? diff.size() : next + 1;
        out.push_back(header + diff.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace lurvik::testing
