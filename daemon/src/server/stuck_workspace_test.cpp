// Requests stuck in a system call hold only what belongs to their own workspace: git blocked
// opening a named pipe where it reads an object by its hash (the daemon looks at loose objects
// only through git), with more such requests than the threads that serve the sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "server/server_limits.h"
#include "server/testing/http_connection.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;

// Far longer than these answers take on a loaded machine, far shorter than a hang; the list
// waits up to 5 s for a repository a stuck request holds.
constexpr std::chrono::milliseconds kAnswerWithin{15000};

std::size_t threads_of_this_process() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Whether a thread of this process waits in the kernel for a named pipe's other end.
bool waits_on_a_fifo() {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
        if (slurp(task.path() / "wchan") == "wait_for_partner") return true;
    return false;
}

// A repository with a.txt committed.
void make_repository(const fs::path& repo) {
    fs::create_directories(repo);
    testing::sh(repo,
                "git init -q -b main . && echo one > a.txt && git add a.txt && "
                "git -c user.name=T -c user.email=t@example.org commit -qm one");
}

// Two registered workspaces whose a.txt changed; in the stuck one, the object of a.txt's old
// content is a named pipe nobody writes, so its diff blocks in open().
struct StuckAndOther {
    fs::path dir;
    fs::path object;
    std::string stuck;
    std::string other;

    StuckAndOther(testing::TestDaemon& daemon, const fs::path& under) : dir(under) {
        const fs::path stuck_repo = dir / "stuck";
        const fs::path other_repo = dir / "other";
        make_repository(stuck_repo);
        make_repository(other_repo);
        const auto register_root = [&](const fs::path& root) {
            auto reply = daemon.post("/api/v1/workspaces", json{{"root_path", root.string()}});
            EXPECT_EQ(reply.status, 200u) << reply.body;
            return reply.json()["id"].get<std::string>();
        };
        stuck = register_root(stuck_repo);
        other = register_root(other_repo);
    }

    void block() {
        const std::string blob = testing::sh(dir / "stuck", "git rev-parse HEAD:a.txt | tr -d '\\n'");
        ASSERT_EQ(blob.size(), 40u);
        object = dir / "stuck" / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2);
        fs::remove(object);
        ASSERT_EQ(::mkfifo(object.c_str(), 0600), 0);
        testing::write_file(dir / "stuck" / "a.txt", "one\ntwo\n");
        testing::write_file(dir / "other" / "a.txt", "one\ntwo\n");
    }
};

// Clients that each send the stuck workspace's diff on a connection of their own.
struct StuckClients {
    std::atomic<std::size_t> ended{0};
    std::vector<std::thread> threads;

    StuckClients(const testing::TestDaemon& daemon, const StuckAndOther& workspaces, const testing::HeaderList& auth,
                 std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([&, port = daemon.port()] {
                try {
                    // A client that comes while the test's own request holds the last thread is
                    // refused as busy; it asks again until it is stuck like the others.
                    while (testing::http_request(port, http::verb::get,
                                                 "/api/v1/workspaces/" + workspaces.stuck + "/git/diff?path=a.txt",
                                                 auth, {}, std::chrono::seconds(120))
                               .status == 503)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } catch (const std::exception&) {
                    // Only the answers of the other workspace count here.
                }
                ++ended;
            });
    }
    // Lets the stuck requests go on and waits for every client.
    void release(const fs::path& object) {
        EXPECT_TRUE(testing::wait_for(
            [&] {
                testing::release_fifo(object);
                return ended == threads.size();
            },
            std::chrono::seconds(60)));
        for (auto& t : threads) t.join();
    }
};

TEST(StuckWorkspace, OtherWorkspacesTheListAndHealthGoOnAnswering) {
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    StuckAndOther workspaces(daemon, dir.path());
    const std::string& stuck = workspaces.stuck;
    const std::string& other = workspaces.other;
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}};

    // The page keeps its connections: this one has served the stuck workspace before.
    testing::HttpConnection page(daemon.port());
    EXPECT_EQ(page.request(http::verb::get, "/api/v1/workspaces/" + stuck + "/files", 11, auth).result_int(), 200u);
    workspaces.block();

    const std::size_t threads_before = threads_of_this_process();
    // More than the threads of the sockets and than a workspace may hold.
    const std::size_t per_workspace = ServerLimits{}.workspace_handlers;
    const std::size_t stuck_requests = 24;
    ASSERT_GT(stuck_requests, 2 * per_workspace);
    StuckClients clients(daemon, workspaces, auth, stuck_requests);
    EXPECT_TRUE(testing::wait_for(waits_on_a_fifo)) << "no request reached the named pipe";
    EXPECT_TRUE(testing::wait_for([&] { return daemon.open_connections() >= stuck_requests + 1; }));

    const auto answers = [&](const char* what, const std::function<unsigned()>& ask) {
        try {
            EXPECT_EQ(ask(), 200u) << what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << " did not answer: " << e.what();
        }
    };
    const auto on_new_connection = [&](const std::string& target) {
        return [&, target] {
            return testing::http_request(daemon.port(), http::verb::get, target, auth, {}, kAnswerWithin).status;
        };
    };
    const auto on_page = [&](const std::string& target) {
        return [&, target] { return page.request(http::verb::get, target, 11, auth, {}, kAnswerWithin).result_int(); };
    };
    const std::string other_api = "/api/v1/workspaces/" + other;
    answers("health", on_new_connection("/api/v1/health"));
    answers("the other workspace's status", on_new_connection(other_api + "/git/status"));
    answers("the other workspace's diff", on_new_connection(other_api + "/git/diff?path=a.txt"));
    answers("the other workspace's overview", on_new_connection(other_api + "/review/overview"));
    answers("the other workspace's tree", on_new_connection(other_api + "/tree"));
    answers("the other workspace's status on the page's connection", on_page(other_api + "/git/status"));
    answers("the other workspace's file on the page's connection", on_page(other_api + "/file?path=a.txt"));
    answers("the workspace list on the page's connection", on_page("/api/v1/workspaces"));
    answers("health on the page's connection", on_page("/api/v1/health"));

    // The stuck workspace's requests beyond its limit wait without threads of their own (the
    // clients' threads are this process's too).
    EXPECT_LE(threads_of_this_process(), threads_before + stuck_requests + per_workspace + 4);

    clients.release(workspaces.object);
}

TEST(StuckWorkspace, BeyondTheHandlerThreadsRequestsAreRefusedAsBusyWhileHealthAnswers) {
    auto options = testing::served();
    options.limits.max_handler_threads = 2;
    testing::TempDir dir;
    testing::TestDaemon daemon(options);
    StuckAndOther workspaces(daemon, dir.path());
    workspaces.block();
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}};
    const std::string other_status = "/api/v1/workspaces/" + workspaces.other + "/git/status";

    StuckClients clients(daemon, workspaces, auth, options.limits.max_handler_threads);
    EXPECT_TRUE(testing::wait_for(waits_on_a_fifo)) << "no request reached the named pipe";
    // Once the stuck requests hold both threads (one may wait behind the other's open).
    testing::HttpReply refused;
    EXPECT_TRUE(testing::wait_for([&] {
        refused = testing::http_request(daemon.port(), http::verb::get, other_status, auth, {}, kAnswerWithin);
        return refused.status == 503;
    })) << refused.status
        << " " << refused.body;
    EXPECT_EQ(refused.json()["code"], "busy");
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_EQ(testing::http_request(daemon.port(), http::verb::get, "/api/v1/health", {}, {}, kAnswerWithin).status,
              200u);

    clients.release(workspaces.object);
    EXPECT_EQ(testing::http_request(daemon.port(), http::verb::get, other_status, auth, {}, kAnswerWithin).status,
              200u);
}

}  // namespace
}  // namespace lurvik
