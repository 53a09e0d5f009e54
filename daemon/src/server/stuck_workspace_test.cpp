// Requests stuck in a system call hold only what belongs to their own workspace: git blocked
// opening a named pipe where it reads an object by its hash (the daemon looks at loose objects
// only through git), with more such requests than the threads that serve the sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>

#include "server/server_limits.h"
#include "server/testing/http_connection.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "testing/test_support.h"
#include "workspace/workspace.h"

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

// Threads of this process waiting in the kernel for a named pipe's other end.
std::size_t threads_waiting_on_a_fifo() {
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (slurp(task.path() / "wchan") == "wait_for_partner") ++n;
    return n;
}

// Threads of this process of that name.
std::size_t threads_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (slurp(task.path() / "comm") == name + "\n") ++n;
    return n;
}

// Readers stuck on a pipe go on once their object is back: a test waits for them to end, so that
// none is mid-read as the process ends and its libraries are torn down.
void expect_readers_end() {
    EXPECT_TRUE(testing::wait_for([] { return threads_named("deadline-work") == 0; }))
        << "the readers did not end once their objects were back";
}

// Makes the loose object `id` of `repo` a named pipe nobody writes: git blocks opening it.
fs::path object_as_fifo(const fs::path& repo, const std::string& id) {
    EXPECT_EQ(id.size(), 40u) << id;
    const fs::path object = repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    fs::remove(object);
    EXPECT_EQ(::mkfifo(object.c_str(), 0600), 0);
    return object;
}

// A loose object made a named pipe nobody writes, until `restore` puts the object back and lets
// every reader stuck on the pipe go on: work the daemon goes on with once its client has been
// answered (counts read for the list) then reads the object, and nothing stays stuck for good.
struct PipedObject {
    fs::path object;
    fs::path saved;
    fs::path pipe;  // a second name of the pipe, which stays once the object is back

    PipedObject(const fs::path& repo, const std::string& id)
        : object(repo / ".git" / "objects" / id.substr(0, 2) / id.substr(2)),
          saved(object.string() + ".saved"),
          pipe(object.string() + ".pipe") {
        fs::rename(object, saved);
        EXPECT_EQ(::mkfifo(object.c_str(), 0600), 0);
        fs::create_hard_link(object, pipe);
    }
    void restore() const { restore_all({this}); }
    static void restore_all(const std::vector<const PipedObject*>& objects) {
        for (const auto* o : objects) fs::rename(o->saved, o->object);
        EXPECT_TRUE(testing::wait_for(
            [&] {
                for (const auto* o : objects) testing::release_fifo(o->pipe);
                return !testing::waits_on_a_fifo();
            },
            std::chrono::seconds(60)));
    }
};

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
        object = block_diff(dir / "stuck");
        testing::write_file(dir / "other" / "a.txt", "one\ntwo\n");
    }

    // a.txt of a repository `make_repository` made changes, and its old content's object is a
    // named pipe: a diff of it blocks. The pipe's path.
    static fs::path block_diff(const fs::path& repo) {
        const fs::path object = object_as_fifo(repo, testing::sh(repo, "git rev-parse HEAD:a.txt | tr -d '\\n'"));
        testing::write_file(repo / "a.txt", "one\ntwo\n");
        return object;
    }

    std::string stuck_diff() const { return "/api/v1/workspaces/" + stuck + "/git/diff?path=a.txt"; }
};

// Clients that each send a request that gets stuck on a connection of their own.
struct StuckClients {
    std::atomic<std::size_t> ended{0};
    std::vector<std::thread> threads;

    StuckClients(const testing::TestDaemon& daemon, const std::string& target, const testing::HeaderList& auth,
                 std::size_t count) {
        add(daemon, target, auth, count);
    }
    StuckClients() = default;

    void add(const testing::TestDaemon& daemon, const std::string& target, const testing::HeaderList& auth,
             std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([&, target, port = daemon.port()] {
                try {
                    // A client refused as busy (every thread held, or its wait ran out) asks again
                    // until it is stuck like the others.
                    while (testing::http_request(port, http::verb::get, target, auth, {}, std::chrono::seconds(120))
                               .status == 503)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } catch (const std::exception&) {
                    // Only the answers of the other workspace count here.
                }
                ++ended;
            });
    }
    // Lets the stuck requests go on and waits for every client.
    void release(const std::vector<fs::path>& objects) {
        EXPECT_TRUE(testing::wait_for(
            [&] {
                for (const auto& object : objects) testing::release_fifo(object);
                return ended == threads.size();
            },
            std::chrono::seconds(120)));
        for (auto& t : threads) t.join();
    }
    void release(const fs::path& object) { release(std::vector<fs::path>{object}); }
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
    StuckClients clients(daemon, workspaces.stuck_diff(), auth, stuck_requests);
    EXPECT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); })) << "no request reached the named pipe";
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
    // Half of them for workspaces: a workspace request waits for one that long, then is busy.
    options.limits.queued_wait = std::chrono::milliseconds(200);
    testing::TempDir dir;
    testing::TestDaemon daemon(options);
    StuckAndOther workspaces(daemon, dir.path());
    workspaces.block();
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}};
    const std::string other_status = "/api/v1/workspaces/" + workspaces.other + "/git/status";

    StuckClients clients(daemon, workspaces.stuck_diff(), auth, options.limits.max_handler_threads);
    EXPECT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); })) << "no request reached the named pipe";
    // Once the stuck requests hold the workspaces' thread.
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

// Repositories stuck by the dozen leave threads to another workspace and to the list, whether
// they are many repositories or one registered again and again while its requests still run.
struct StuckCase {
    const char* name;
    bool registered_again;
};
const StuckCase kStuckCases[] = {
    {"as many repositories, each stuck", false},
    {"one repository registered again each round", true},
};

// One test per case (the index into kStuckCases), so that each is run and timed on its own.
class StuckRepositories : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StuckRepositories, LeaveThreadsToAnotherWorkspaceAndTheList) {
    const ServerLimits limits;
    const std::size_t rounds = 65;
    const std::size_t per_round = limits.workspace_handlers;
    ASSERT_GT(rounds * per_round, limits.max_handler_threads) << "too few to take every thread";
    const StuckCase& c = kStuckCases[GetParam()];
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}};
    const auto register_root = [&](const fs::path& root) {
        auto reply = daemon.post("/api/v1/workspaces", json{{"root_path", root.string()}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.json()["id"].get<std::string>();
    };
    const auto diff_of = [](const std::string& id) { return "/api/v1/workspaces/" + id + "/git/diff?path=a.txt"; };
    make_repository(dir / "other");
    const std::string other = register_root(dir / "other");
    testing::write_file(dir / "other" / "a.txt", "one\ntwo\n");

    StuckClients clients;
    std::vector<fs::path> objects;
    // Every request of the rounds so far holds a thread (stuck on the pipe or waiting for the
    // repository a stuck one holds), waits in its queue, or has ended.
    const auto all_in = [&](std::size_t requests) {
        return testing::wait_for(
            [&] {
                return daemon.running_workspace_requests() + daemon.waiting_requests() + clients.ended >=
                       std::min(requests, limits.max_handler_threads);
            },
            std::chrono::seconds(60));
    };
    if (!c.registered_again) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < rounds; ++i) {
            const fs::path repo = dir / ("stuck" + std::to_string(i));
            make_repository(repo);
            ids.push_back(register_root(repo));
            objects.push_back(StuckAndOther::block_diff(repo));
        }
        for (const auto& id : ids) clients.add(daemon, diff_of(id), auth, per_round);
        EXPECT_TRUE(all_in(rounds * per_round));
    } else {
        const fs::path repo = dir / "stuck";
        make_repository(repo);
        objects.push_back(StuckAndOther::block_diff(repo));
        for (std::size_t i = 0; i < rounds; ++i) {
            // Registered as the route registers it: describing a repository whose requests
            // are stuck would wait for them.
            auto record = register_workspace(daemon.store(), repo.string());
            ASSERT_TRUE(record) << record.error().message();
            daemon.state.watch_workspace(record->id, record->root_path);
            clients.add(daemon, diff_of(record->id), auth, per_round);
            ASSERT_TRUE(all_in((i + 1) * per_round)) << "round " << i;
            EXPECT_EQ(daemon.send(http::verb::delete_, "/api/v1/workspaces/" + record->id).status, 200u);
        }
    }

    const auto answers = [&](const char* what, const std::string& target) {
        try {
            const auto reply = testing::http_request(daemon.port(), http::verb::get, target, auth, {}, kAnswerWithin);
            EXPECT_EQ(reply.status, 200u) << what << ": " << reply.body;
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << " did not answer: " << e.what();
        }
    };
    answers("the other workspace's status", "/api/v1/workspaces/" + other + "/git/status");
    answers("the other workspace's diff", diff_of(other));
    answers("the workspace list", "/api/v1/workspaces");
    answers("the host's information", "/api/v1/host/info");

    clients.release(objects);
}

INSTANTIATE_TEST_SUITE_P(StuckWorkspace, StuckRepositories, ::testing::Range<std::size_t>(0, std::size(kStuckCases)),
                         [](const auto& info) {
                             return kStuckCases[info.param].registered_again ? "OneRegisteredAgainEachRound"
                                                                             : "AsManyEachStuck";
                         });

// A status stuck in git (the commit HEAD names is a named pipe) holds the answers the daemon keeps
// for the workspace: requests that wait for it leave once their clients have gone, and however
// many git requests fill the repository's places, its file routes and search answer.
TEST(StuckWorkspace, WaitersForAStuckComputationLeaveWithTheirClientsAndFileRoutesGoOn) {
    auto options = testing::served();
    // A file route queued behind the git requests would be refused this soon.
    options.limits.queued_wait = std::chrono::milliseconds(2000);
    testing::TempDir dir;
    testing::TestDaemon daemon(options);
    const fs::path repo = dir / "repo";
    make_repository(repo);
    auto registered = daemon.post("/api/v1/workspaces", json{{"root_path", repo.string()}});
    ASSERT_EQ(registered.status, 200u) << registered.body;
    const std::string api = "/api/v1/workspaces/" + registered.json()["id"].get<std::string>();
    testing::sh(repo,
                "git -c user.name=T -c user.email=t@example.org commit -q --allow-empty -m x && "
                "echo staged >> s.txt && git add s.txt && echo mine >> d.txt && echo changed >> f4.txt");
    const PipedObject commit(repo, testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'"));
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}, {"Content-Type", "application/json"}};

    StuckClients clients(daemon, api + "/git/status", auth, 1);
    ASSERT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); })) << "the status never reached the pipe";

    // Every git read the page makes, as many at once as take the repository's other places, from
    // clients that then leave. The history and worktree routes wait for the repository like the
    // others rather than open it and block on the pipe themselves.
    const std::size_t places = ServerLimits{}.workspace_handlers;
    const std::string sha = testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'");
    const std::vector<std::string> targets{"/git/status", "/review/overview",    "/tree",         "/git/graph",
                                           "/git/refs",   "/git/commits/" + sha, "/git/worktrees"};
    for (std::size_t first = 0; first < targets.size(); first += places - 1) {
        std::vector<std::unique_ptr<testing::HttpConnection>> leaving;
        for (std::size_t i = first; i < std::min(first + places - 1, targets.size()); ++i) {
            leaving.push_back(std::make_unique<testing::HttpConnection>(daemon.port()));
            const std::string request = "GET " + api + targets[i] +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + daemon.token() +
                                        "\r\n\r\n";
            boost::asio::write(leaving.back()->socket, boost::asio::buffer(request));
        }
        ASSERT_TRUE(testing::wait_for([&] { return daemon.running_workspace_requests() == 1 + leaving.size(); }));
        for (auto& client : leaving) client->socket.close();
        EXPECT_TRUE(testing::wait_for([&] { return daemon.running_workspace_requests() == 1; }))
            << daemon.running_workspace_requests() << " still run though nobody waits for them, of " << targets[first]
            << "...";
    }

    // Clients that stay fill the repository's places again: none of them is answered meanwhile.
    StuckClients staying;
    staying.add(daemon, api + "/review/overview", auth, places - 2);
    staying.add(daemon, api + "/git/worktrees", auth, 1);
    EXPECT_TRUE(testing::wait_for([&] { return daemon.running_workspace_requests() == places; }));
    const auto answers = [&](http::verb method, const std::string& target, const std::string& body) {
        try {
            const auto reply = testing::http_request(daemon.port(), method, api + target, auth, body, kAnswerWithin);
            EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body;
        } catch (const std::exception& e) {
            ADD_FAILURE() << target << " did not answer: " << e.what();
        }
    };
    answers(http::verb::get, "/file?path=a.txt", "");
    answers(http::verb::get, "/files", "");
    answers(http::verb::post, "/search", json{{"query", "one"}}.dump());
    EXPECT_EQ(staying.ended, 0u) << "answered while the repository was held";

    commit.restore();
    staying.release(commit.pipe);
    clients.release(commit.pipe);
}

// The workspace list and a registration read each workspace's counts for a bound at most: where
// git blocks on the commit HEAD names (a named pipe), the list answers without that workspace's
// counts, and once it gave up on them later lists do not wait for them again.
TEST(StuckWorkspace, TheListAndRegistrationAnswerWithoutTheCountsGitIsStuckOn) {
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    StuckAndOther workspaces(daemon, dir.path());
    testing::write_file(dir / "other" / "a.txt", "one\ntwo\n");
    make_repository(dir / "new");
    const auto stuck_commit = [](const fs::path& repo) {
        testing::sh(repo,
                    "git -c user.name=T -c user.email=t@example.org commit -q --allow-empty -m x && "
                    "echo staged >> s.txt && git add s.txt && echo mine >> d.txt && echo changed >> f4.txt");
        return std::make_unique<PipedObject>(repo, testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'"));
    };
    const auto stuck = stuck_commit(dir / "stuck");
    const auto fresh = stuck_commit(dir / "new");
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}, {"Content-Type", "application/json"}};
    // The workspace with that id in a list or registration, checked for a branch and no counts.
    const auto without_counts = [](const json& info) {
        EXPECT_EQ(info["current_branch"], "main") << info;
        EXPECT_TRUE(info["changed_files"].is_null()) << info;
        EXPECT_TRUE(info["unreviewed_files"].is_null()) << info;
    };
    const auto list = [&](const char* which) {
        const auto asked = std::chrono::steady_clock::now();
        testing::HttpReply reply;
        try {
            reply =
                testing::http_request(daemon.port(), http::verb::get, "/api/v1/workspaces", auth, {}, kAnswerWithin);
        } catch (const std::exception& e) {
            ADD_FAILURE() << which << " list did not answer: " << e.what();
            return std::chrono::steady_clock::duration::max();
        }
        EXPECT_EQ(reply.status, 200u) << which << ": " << reply.body;
        for (const auto& info : json::parse(reply.body)) {
            if (info["id"] == workspaces.stuck) without_counts(info);
            if (info["id"] == workspaces.other) {
                EXPECT_EQ(info["changed_files"], 1) << which << ": " << info;
            }
        }
        return std::chrono::steady_clock::now() - asked;
    };
    list("the first");
    // Far less than the bound the first list waited for the counts.
    EXPECT_LT(list("a later"), kDescribeWait - std::chrono::seconds(1));

    for (const fs::path& root : {dir / "stuck", dir / "new"}) {
        SCOPED_TRACE(root.filename().string());
        try {
            const auto reply = testing::http_request(daemon.port(), http::verb::post, "/api/v1/workspaces", auth,
                                                     json{{"root_path", root.string()}}.dump(), kAnswerWithin);
            EXPECT_EQ(reply.status, 200u) << reply.body;
            if (reply.status == 200) without_counts(reply.json());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the registration did not answer: " << e.what();
        }
    }

    PipedObject::restore_all({stuck.get(), fresh.get()});
    expect_readers_end();
}

// A change behind a commit stuck in a system call (git opening a named pipe where the new
// tree's object lies) runs while its client waits for it or not at all: a client that gave up
// was told nothing, and its change must not undo what the user did since.
TEST(StuckWorkspace, AChangeBehindAStuckCommitNeverRunsOnceNobodyWaitsForIt) {
    enum class Client { ClosesWhileQueued, ClosesWhileWaitingForTheRepository, WaitsPastTheBound };
    struct Case {
        const char* name;
        Client client;
        std::size_t per_workspace;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {"its client closes while it is queued", Client::ClosesWhileQueued, 1, std::chrono::seconds(60)},
        {"its client closes while it waits for the repository", Client::ClosesWhileWaitingForTheRepository, 4,
         std::chrono::seconds(60)},
        {"it waits past the bound", Client::WaitsPastTheBound, 1, std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        auto options = testing::served();
        options.limits.workspace_handlers = c.per_workspace;
        options.limits.queued_wait = c.wait;
        testing::TestDaemon daemon(options);
        const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()},
                                       {"Content-Type", "application/json"}};
        const fs::path repo = dir / "repo";
        make_repository(repo);
        testing::sh(
            repo,
            "echo one > b.txt && git add b.txt && git -c user.name=T -c user.email=t@example.org commit -qm b && "
            "git config user.name T && git config user.email t@example.org && "
            "echo two >> a.txt && git add a.txt && echo mine > b.txt");
        auto registered = daemon.post("/api/v1/workspaces", json{{"root_path", repo.string()}});
        ASSERT_EQ(registered.status, 200u) << registered.body;
        const std::string api = "/api/v1/workspaces/" + registered.json()["id"].get<std::string>();
        const fs::path tree = object_as_fifo(repo, testing::sh(repo, "git write-tree | tr -d '\\n'"));

        std::atomic<bool> commit_ended{false};
        std::thread commit([&] {
            try {
                testing::http_request(daemon.port(), http::verb::post, api + "/git/commit", auth,
                                      json{{"message", "two"}}.dump(), std::chrono::seconds(120));
            } catch (const std::exception&) {
                // Whatever the commit came to, only the discard counts here.
            }
            commit_ended = true;
        });
        ASSERT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); }))
            << "the commit never reached the named pipe";

        const std::string discard = json{{"paths", {"b.txt"}}}.dump();
        if (c.client != Client::WaitsPastTheBound) {
            testing::HttpConnection client(daemon.port());
            const std::string request =
                "POST " + api + "/git/discard HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + daemon.token() +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(discard.size()) + "\r\n\r\n" +
                discard;
            boost::asio::write(client.socket, boost::asio::buffer(request));
            if (c.client == Client::ClosesWhileQueued)
                EXPECT_TRUE(testing::wait_for([&] { return daemon.waiting_requests() == 1; })) << "it never queued";
            else
                EXPECT_TRUE(testing::wait_for([&] { return daemon.running_workspace_requests() == 2; }))
                    << "it never started";
            client.socket.close();
        } else {
            const auto busy = testing::http_request(daemon.port(), http::verb::post, api + "/git/discard", auth,
                                                    discard, kAnswerWithin);
            EXPECT_EQ(busy.status, 503u) << busy.body;
            EXPECT_EQ(busy.json()["code"], "busy");
            EXPECT_EQ(busy.header("Retry-After"), "1");
            EXPECT_FALSE(commit_ended) << "answered only once the commit had ended";
        }
        // The user goes on working.
        testing::write_file(repo / "b.txt", "mine\nlater\n");

        EXPECT_TRUE(testing::wait_for(
            [&] {
                testing::release_fifo(tree);
                return commit_ended.load();
            },
            std::chrono::seconds(60)));
        commit.join();
        // Once nothing of the workspace runs or waits, the discard's turn has passed.
        EXPECT_TRUE(testing::wait_for(
            [&] { return daemon.running_workspace_requests() == 0 && daemon.waiting_requests() == 0; }));
        EXPECT_EQ(slurp(repo / "b.txt"), "mine\nlater\n") << "the discard ran after its client had gone";
    }
}

// Removing a workspace whose counts git is stuck reading (the object of a changed file's old
// content is a named pipe) and registering its folder again, many times, leaves one reader stuck
// on the pipe, and later registrations do not wait for it again: the work is the folder's (and
// so is the open repository the reader holds), however often it is registered.
TEST(StuckWorkspace, AFolderRegisteredAgainAndAgainHoldsOneStuckReader) {
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    const fs::path repo = dir / "repo";
    make_repository(repo);
    const PipedObject blob(repo, testing::sh(repo, "git rev-parse HEAD:a.txt | tr -d '\\n'"));
    testing::write_file(repo / "a.txt", "one\ntwo\n");
    const auto register_repo = [&] {
        const auto reply = daemon.post("/api/v1/workspaces", json{{"root_path", repo.string()}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.status == 200 ? reply.json()["id"].get<std::string>() : std::string();
    };
    std::string id = register_repo();
    ASSERT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); })) << "the counts never reached the pipe";
    for (int round = 0; round < 15; ++round) {
        EXPECT_EQ(daemon.send(http::verb::delete_, "/api/v1/workspaces/" + id).status, 200u) << "round " << round;
        const auto asked = std::chrono::steady_clock::now();
        id = register_repo();
        // Far less than the bound the first registration waited for the counts: given up on once.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kDescribeWait - std::chrono::seconds(1))
            << "round " << round;
    }
    // The registrations' other work on threads of that kind ends at once.
    std::size_t stuck = 0;
    testing::wait_for([&] { return (stuck = threads_named("deadline-work")) <= 1; });
    EXPECT_EQ(stuck, 1u) << "threads reading for the list";
    blob.restore();
    expect_readers_end();
}

// A write (and every other git route) behind a read stuck in git (the commit HEAD names is a
// named pipe) is answered busy within the bound a status has there, and what was answered so
// never runs once the repository is free again.
TEST(StuckWorkspace, GitRoutesBehindAStuckReadAnswerBusyAndNeverRunLater) {
    auto options = testing::served();
    // Every request below at once, beside the stuck one.
    options.limits.workspace_handlers = 16;
    testing::TempDir dir;
    testing::TestDaemon daemon(options);
    const fs::path repo = dir / "repo";
    make_repository(repo);
    testing::sh(repo,
                "echo s > s.txt && echo d > d.txt && echo f > f4.txt && git add . && "
                "git -c user.name=T -c user.email=t@example.org commit -qm files");
    auto registered = daemon.post("/api/v1/workspaces", json{{"root_path", repo.string()}});
    ASSERT_EQ(registered.status, 200u) << registered.body;
    const std::string api = "/api/v1/workspaces/" + registered.json()["id"].get<std::string>();
    // A new commit: the answers kept since the registration no longer hold.
    testing::sh(repo,
                "git -c user.name=T -c user.email=t@example.org commit -q --allow-empty -m x && "
                "echo staged >> s.txt && git add s.txt && echo mine >> d.txt && echo changed >> f4.txt");
    const std::string head = testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'");
    const auto index_before = testing::sh(repo, "git ls-files -s");
    const PipedObject commit(repo, head);
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}, {"Content-Type", "application/json"}};

    StuckClients stuck(daemon, api + "/git/status", auth, 1);
    ASSERT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); })) << "the status never reached the pipe";

    struct Asked {
        http::verb method;
        std::string target;
        std::string body;
    };
    const std::vector<Asked> asked{
        {http::verb::post, "/git/stage", json{{"paths", {"f4.txt"}}}.dump()},
        {http::verb::post, "/git/unstage", json{{"paths", {"s.txt"}}}.dump()},
        {http::verb::post, "/git/discard", json{{"paths", {"d.txt"}}}.dump()},
        {http::verb::post, "/git/commit", json{{"message", "late"}}.dump()},
        {http::verb::get, "/git/diff?path=f4.txt", ""},
        {http::verb::get, "/git/graph", ""},
        {http::verb::get, "/git/refs", ""},
        {http::verb::get, "/git/worktrees", ""},
        {http::verb::get, "/review/overview", ""},
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::vector<testing::HttpReply> replies(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        clients.emplace_back([&, i] {
            try {
                replies[i] = testing::http_request(daemon.port(), asked[i].method, api + asked[i].target, auth,
                                                   asked[i].body, std::chrono::seconds(40));
            } catch (const std::exception& e) {
                replies[i].body = std::string("no answer: ") + e.what();
            }
        });
    }
    for (auto& t : clients) t.join();
    // The status's own bound there is 10 s; a loaded machine may take a few more.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(replies[i].status, 409u) << asked[i].target << ": " << replies[i].body;
        if (replies[i].status == 409) {
            EXPECT_EQ(replies[i].json()["error"], "the repository is busy") << asked[i].target;
        }
    }

    commit.restore();
    stuck.release(commit.pipe);
    EXPECT_TRUE(
        testing::wait_for([&] { return daemon.running_workspace_requests() == 0 && daemon.waiting_requests() == 0; }));
    // Nothing answered busy ran once the repository was free.
    EXPECT_EQ(testing::sh(repo, "git ls-files -s"), index_before);
    EXPECT_EQ(testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'"), head);
    EXPECT_EQ(slurp(repo / "d.txt"), "d\nmine\n");
    EXPECT_EQ(testing::sh(repo, "git diff --cached --name-only"), "s.txt\n");
}

// An alternates file naming its own folder twelve times costs what git spends on it: the
// registration, the list and the git and file routes answer at once, and nothing goes on after.
TEST(StuckWorkspace, AnAlternatesFileNamingItsOwnFolderAgainAndAgainCostsNothing) {
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    const fs::path repo = dir / "repo";
    make_repository(repo);
    std::string dots;
    for (int i = 0; i < 12; ++i) dots += ".\n";
    testing::write_file(repo / ".git" / "objects" / "info" / "alternates", dots);
    testing::write_file(repo / "a.txt", "one\ntwo\n");
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}, {"Content-Type", "application/json"}};
    const auto ask = [&](http::verb method, const std::string& target, const std::string& body) {
        try {
            return testing::http_request(daemon.port(), method, target, auth, body, kAnswerWithin);
        } catch (const std::exception& e) {
            testing::HttpReply none;
            none.body = std::string("no answer: ") + e.what();
            return none;
        }
    };
    const auto registered = ask(http::verb::post, "/api/v1/workspaces", json{{"root_path", repo.string()}}.dump());
    ASSERT_EQ(registered.status, 200u) << registered.body;
    EXPECT_EQ(registered.json()["changed_files"], 1) << registered.body;
    const std::string api = "/api/v1/workspaces/" + registered.json()["id"].get<std::string>();
    for (const std::string& target : {std::string("/api/v1/workspaces"), api + "/git/status", api + "/tree",
                                      api + "/files", api + "/git/diff?path=a.txt"}) {
        const auto reply = ask(http::verb::get, target, "");
        EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body;
    }
    const auto searched = ask(http::verb::post, api + "/search", json{{"query", "two"}}.dump());
    EXPECT_EQ(searched.status, 200u) << searched.body;
    EXPECT_TRUE(testing::wait_for([&] { return daemon.running_workspace_requests() == 0; }));
}

// An agent's list of workspaces, beside repositories whose status is stuck in git (the commit
// HEAD names is a named pipe), answers within the one bound the page's list has: the stuck ones
// without their counts and worktrees, rather than a wait for each in turn.
TEST(StuckWorkspace, TheAgentsListAnswersWithinOneBoundBesideStuckRepositories) {
    testing::TempDir dir;
    testing::TestDaemon daemon(testing::served());
    const testing::HeaderList auth{{"Authorization", "Bearer " + daemon.token()}, {"Content-Type", "application/json"}};
    std::vector<std::unique_ptr<PipedObject>> commits;
    StuckClients stuck;
    for (int i = 0; i < 3; ++i) {
        const fs::path repo = dir / ("stuck" + std::to_string(i));
        make_repository(repo);
        const auto registered = daemon.post("/api/v1/workspaces", json{{"root_path", repo.string()}});
        ASSERT_EQ(registered.status, 200u) << registered.body;
        testing::sh(repo, "git -c user.name=T -c user.email=t@example.org commit -q --allow-empty -m x");
        commits.push_back(std::make_unique<PipedObject>(repo, testing::sh(repo, "git rev-parse HEAD | tr -d '\\n'")));
        stuck.add(daemon, "/api/v1/workspaces/" + registered.json()["id"].get<std::string>() + "/git/status", auth, 1);
    }
    ASSERT_TRUE(testing::wait_for([] { return threads_waiting_on_a_fifo() == 3; })) << "the statuses never got stuck";

    const json call{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", "lurvik_list_workspaces"}, {"arguments", json::object()}}}};
    const auto asked = std::chrono::steady_clock::now();
    try {
        const auto reply = testing::http_request(daemon.port(), http::verb::post, "/api/v1/mcp", auth, call.dump(),
                                                 std::chrono::seconds(60));
        EXPECT_EQ(reply.status, 200u) << reply.body;
        const json listed = json::parse(json::parse(reply.body)["result"]["content"][0]["text"].get<std::string>());
        EXPECT_EQ(listed["workspaces"].size(), 3u) << listed;
        for (const auto& info : listed["workspaces"]) EXPECT_TRUE(info["changed_files"].is_null()) << info;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the agent's list did not answer: " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kDescribeWait + std::chrono::seconds(3));

    std::vector<const PipedObject*> all;
    for (const auto& c : commits) all.push_back(c.get());
    PipedObject::restore_all(all);
    stuck.release(std::vector<fs::path>{});
    expect_readers_end();
}

}  // namespace
}  // namespace lurvik
