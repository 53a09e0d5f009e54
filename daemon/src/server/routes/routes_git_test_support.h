#pragma once
// A daemon served on a real socket with a review store in a temporary data folder, a
// git repository registered as its workspace, and readers for replies and bus events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/engine_test_support.h"
#include "state/event_bus.h"
#include "review/review_store.h"
#include "server/server_test_support.h"

namespace lurvik::testing {

class GitRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = ReviewStore::open(data_.path() / "state.db", std::make_shared<SystemWallClock>());
        ASSERT_TRUE(store) << store.error().message();
        // Whole-file discards go to a Trash inside the test's own folder.
        AppParts parts = test_app_parts();
        parts.os.trash = std::make_shared<FreedesktopTrash>(trash(), ::getuid());
        server_ = std::make_unique<InProcessServer>(std::string(64, 't'), 4, std::nullopt, std::nullopt, *store,
                                                    ServerLimits{}, std::move(parts));
        sh(repo(), "git init -q -b main . && git config user.name Tess && git config user.email tess@example.org");
        auto ws = (*store)->upsert_workspace(repo());
        ASSERT_TRUE(ws);
        id_ = ws->id;
        events_ = server_->state.event_bus->receiver();
    }

    const std::filesystem::path& repo() const { return repo_.path(); }
    std::filesystem::path trash() const { return data_.path() / "Trash"; }
    const std::string& id() const { return id_; }
    ReviewStore& store() { return *server_->state.review_store; }

    HttpReply get(const std::string& target) {
        return http_request(server_->port(), boost::beast::http::verb::get, "/api/v1" + target, auth());
    }
    HttpReply post(const std::string& target, const std::string& body) {
        auto headers = auth();
        headers.emplace_back("Content-Type", "application/json");
        return http_request(server_->port(), boost::beast::http::verb::post, "/api/v1" + target, headers, body);
    }
    HttpReply post(const std::string& target, const nlohmann::json& body) { return post(target, body.dump()); }

    // The envelopes emitted since the last call, as JSON ({"workspace_id", "event"} kept).
    std::vector<nlohmann::json> take_events() {
        std::vector<nlohmann::json> out;
        for (;;) {
            auto item = events_.try_receive();
            auto* envelope = std::get_if<EnvelopePtr>(&item);
            if (!envelope) break;
            auto v = proto::to_value(**envelope);
            out.push_back({{"workspace_id", v["workspace_id"]}, {"event", v["event"]}});
        }
        return out;
    }

    std::uint16_t port() const { return server_->port(); }
    std::string token() const { return server_->token(); }

private:
    std::vector<std::pair<std::string, std::string>> auth() const {
        return {{"Authorization", "Bearer " + server_->token()}};
    }

    TempDir data_;
    TempDir repo_;
    std::unique_ptr<InProcessServer> server_;
    std::string id_;
    EventReceiver events_;
};

inline std::string slurp_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
