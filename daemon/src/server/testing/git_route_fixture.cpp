// What git_route_test.h declares.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "server/http/http_service.h"
#include "server/testing/git_route_test.h"

namespace lurvik::testing {

void GitRouteTest::SetUp() {
    TestDaemonOptions options;
    options.served = served;
    // Whole-file discards go to a Trash inside the test's own folder.
    options.trash = std::make_shared<FreedesktopTrash>(trash(), ::getuid());
    daemon_ = std::make_unique<TestDaemon>(std::move(options));
    // The identity is set in the repository's own config, so commits in tests do not depend on the
    // machine's git settings.
    sh(repo(), "git init -q -b main . && git config user.name Tess && git config user.email tess@example.org");
    // store() reaches through daemon_, so the daemon has to exist by now.
    auto ws = store().upsert_workspace(repo());
    ASSERT_TRUE(ws);
    id_ = ws->id;
}

HttpReply GitRouteTest::call(http::verb method, const std::string& target, const std::string& body) {
    return daemon_->send(method, std::string(kApiPrefix) + target, body);
}

// Serialises the body and hands it to the string overload, which sends it through call().
HttpReply GitRouteTest::post(const std::string& target, const nlohmann::json& body) {
    return post(target, body.dump());
}

// With exceptions off, a body that is not JSON gives a discarded value instead of a throw.
nlohmann::json body_of(const HttpReply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

std::vector<std::string> hunk_patches(const std::string& diff) {
    std::vector<std::string> out;
    // Content lines in a diff start with a space, a sign or a backslash, so "@@" at a line start
    // marks a hunk. A diff without hunks gives an empty list.
    auto first = diff.find("\n@@");
    if (first == std::string::npos) return out;
    const std::string header = diff.substr(0, first + 1);
    std::size_t at = first + 1;
    while (at < diff.size()) {
        auto next = diff.find("\n@@", at);
        // Each piece keeps its final line break. For "h\n@@ a\n@@ b\n" the header is "h\n", and
        // the results are "h\n@@ a\n" and "h\n@@ b\n".
        auto end = next == std::string::npos ? diff.size() : next + 1;
        out.push_back(header + diff.substr(at, end - at));
        at = end;
    }
    return out;
}

std::map<std::string, LineCounts> served_line_counts(const nlohmann::json& overview) {
    std::map<std::string, LineCounts> out;
    for (const auto& f : overview["files"]) {
        // Indexing creates the entry before the null check, so a file without counts still appears
        // in the map, with an empty value.
        auto& counts = out[f["path"].get<std::string>()];
        // Null counts: the file's content is not present.
        if (f["additions"].is_null() && f["deletions"].is_null()) continue;
        counts = std::pair<std::uint64_t, std::uint64_t>{f["additions"].get<std::uint64_t>(),
                                                         f["deletions"].get<std::uint64_t>()};
    }
    return out;
}

}  // namespace lurvik::testing
