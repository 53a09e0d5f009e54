// A FIFO, a socket or a device node in a workspace: every route that reads a path answers at
// once, without opening it, and the workspace stays usable. A FIFO opened for reading blocked
// its reader until a writer came, while the repository lock was held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/disk_hash.h"
#include "server/http/http_service.h"
#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::release_fifo;
using testing::sh;
using testing::write_file;

// Longer than any of these routes takes on a loaded machine, far shorter than a hang.
constexpr std::chrono::milliseconds kAnswerWithin{10000};

enum class Kind { Fifo, Socket, Device };

const char* kind_name(Kind k) { return k == Kind::Fifo ? "fifo" : k == Kind::Socket ? "socket" : "device"; }

// Makes the special file; false when this system refuses (a device node needs privilege).
bool make_special(const fs::path& p, Kind kind, int& socket_fd) {
    fs::remove(p);
    switch (kind) {
        case Kind::Fifo: return ::mkfifo(p.c_str(), 0600) == 0;
        case Kind::Device: return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;  // as /dev/zero
        case Kind::Socket: {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (p.string().size() >= sizeof addr.sun_path) return false;
            std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return socket_fd >= 0 && ::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
    }
    return false;
}

class SpecialFiles : public testing::GitRouteTest {
protected:
    SpecialFiles() { served = true; }

    void SetUp() override {
        GitRouteTest::SetUp();
        write_file(repo() / "a.txt", "a\n");
        write_file(repo() / "was_file", "tracked\n");
        sh(repo(), "git add -A && git commit -qm base && echo more >> a.txt");
    }

    testing::HttpReply timed(http::verb method, const std::string& target, const json& body = nullptr) {
        testing::HeaderList headers{{"Authorization", "Bearer " + token()}};
        if (!body.is_null()) headers.emplace_back("Content-Type", "application/json");
        try {
            return testing::http_request(port(), method, std::string(kApiPrefix) + target, std::move(headers),
                                         body.is_null() ? std::string() : body.dump(), kAnswerWithin);
        } catch (const std::exception& e) {
            return testing::HttpReply{0, e.what(), {}};
        }
    }
};

TEST_F(SpecialFiles, EveryRouteThatReadsAPathAnswersAtOnceAndTheWorkspaceStaysUsable) {
    const std::string w = "/workspaces/" + id();
    struct Route {
        const char* name;
        http::verb method;
        std::string target;  // "{p}" stands for the path
        json body;           // strings "{p}" too
        unsigned status;     // what it answers; 0: any answer but a failure of the daemon
    };
    const std::vector<Route> routes{
        {"file", http::verb::get, w + "/file?path={p}", nullptr, 400},
        {"diff", http::verb::get, w + "/git/diff?path={p}", nullptr, 200},
        {"staged diff", http::verb::get, w + "/git/diff?path={p}&scope=staged", nullptr, 200},
        {"baseline diff", http::verb::get, w + "/git/diff?path={p}&baseline=HEAD", nullptr, 200},
        {"status", http::verb::get, w + "/git/status", nullptr, 200},
        {"overview", http::verb::get, w + "/review/overview", nullptr, 200},
        {"search", http::verb::post, w + "/search", json{{"query", "a"}}, 200},
        {"tree", http::verb::get, w + "/tree", nullptr, 200},
        {"files", http::verb::get, w + "/files", nullptr, 200},
        {"stage", http::verb::post, w + "/git/stage", json{{"paths", {"{p}"}}}, 400},
        {"hunk stage", http::verb::post, w + "/git/hunk-action",
         json{
             {"path", "{p}"}, {"hunk_patch", "--- a/{p}\n+++ b/{p}\n@@ -1 +1 @@\n-tracked\n+x\n"}, {"action", "Stage"}},
         0},
        {"hunk discard", http::verb::post, w + "/git/hunk-action",
         json{{"path", "{p}"},
              {"hunk_patch", "--- a/{p}\n+++ b/{p}\n@@ -1 +1 @@\n-tracked\n+x\n"},
              {"action", "Discard"}},
         0},
        {"discard", http::verb::post, w + "/git/discard", json{{"paths", {"{p}"}}}, 200},
        {"write", http::verb::put, w + "/file", json{{"path", "{p}"}, {"content", "x"}}, 400},
        {"checked write", http::verb::put, w + "/file",
         json{{"path", "{p}"}, {"content", "x"}, {"expected_disk_hash", sha256_hex("tracked\n")}}, 400},
    };
    const auto with_path = [](std::string text, const std::string& p) {
        for (auto at = text.find("{p}"); at != std::string::npos; at = text.find("{p}")) text.replace(at, 3, p);
        return text;
    };
    // Untracked, and a tracked file's place taken.
    for (const std::string name : {"special", "was_file"}) {
        for (Kind kind : {Kind::Fifo, Kind::Socket, Kind::Device}) {
            for (const auto& route : routes) {
                SCOPED_TRACE(std::string(route.name) + " on a " + kind_name(kind) + " at " + name);
                const fs::path p = repo() / name;
                int socket_fd = -1;
                if (!make_special(p, kind, socket_fd)) {
                    if (socket_fd >= 0) ::close(socket_fd);
                    if (kind == Kind::Device) continue;  // without the privilege to make one
                    FAIL() << "cannot make the " << kind_name(kind) << ": " << std::strerror(errno);
                }
                const json body = route.body.is_null() ? route.body : json::parse(with_path(route.body.dump(), name));
                const auto started = std::chrono::steady_clock::now();
                auto r = timed(route.method, with_path(route.target, name), body);
                const auto took = std::chrono::steady_clock::now() - started;
                if (kind == Kind::Fifo) release_fifo(p);
                EXPECT_NE(r.status, 0u) << "no answer within " << kAnswerWithin.count() << " ms";
                if (r.status != 0 && route.status != 0) {
                    EXPECT_EQ(r.status, route.status) << r.body;
                }
                EXPECT_LT(r.status, 500u) << r.body;
                EXPECT_LT(took, kAnswerWithin);
                // Usable afterwards: git answers for the workspace, and a file reads.
                auto status = timed(http::verb::get, w + "/git/status");
                EXPECT_EQ(status.status, 200u) << status.body;
                auto file = timed(http::verb::get, w + "/file?path=a.txt");
                EXPECT_EQ(file.status, 200u) << file.body;
                if (socket_fd >= 0) ::close(socket_fd);
                fs::remove(p);
                if (r.status == 0) return;  // the daemon is stuck: the rest would only wait as long
            }
        }
    }
}

}  // namespace
}  // namespace lurvik
