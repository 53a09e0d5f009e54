#pragma once
// Route tests on a git repository: a test daemon with the repository registered as its
// workspace, and readers for replies and bus events.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik::testing {

class GitRouteTest : public ::testing::Test {
protected:
    void SetUp() override;

    TestDaemon& daemon() { return *daemon_; }
    const std::filesystem::path& repo() const { return repo_.path(); }
    std::filesystem::path trash() const { return trash_home_.path() / "Trash"; }
    const std::string& id() const { return id_; }
    ReviewStore& store() { return daemon_->store(); }

    // Authorised requests below /api/v1.
    HttpReply call(http::verb method, const std::string& target, const std::string& body = {});
    HttpReply get(const std::string& target) { return call(http::verb::get, target); }
    HttpReply post(const std::string& target, const std::string& body) { return call(http::verb::post, target, body); }
    HttpReply post(const std::string& target, const char* body) { return post(target, std::string(body)); }
    HttpReply post(const std::string& target, const nlohmann::json& body);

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

nlohmann::json body_of(const HttpReply& r);

// The hunks of `git diff` output for one file, each with the file's header, as a client
// sends them.
std::vector<std::string> hunk_patches(const std::string& diff);

// A file's (additions, deletions); none where its content is not present (null counts).
using LineCounts = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Path to its lines as an overview's files give them.
std::map<std::string, LineCounts> served_line_counts(const nlohmann::json& overview);

}  // namespace lurvik::testing
