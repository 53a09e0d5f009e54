// The file routes while a racer exchanges a workspace folder with a link to a folder outside:
// no answer carries the outside file, no write lands outside. One test per route, so that they
// run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"
#include "testing/folder_swap_race.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kRaceTime = 10s;
const std::string kOutsideText = "OUTSIDE-SECRET\n";

class FolderSwapRoutes : public testing::GitRouteTest {
protected:
    // Runs `op` against the racer for the race's time and checks that nothing escaped.
    template <class Op>
    void race(const char* what, Op&& op) {
        testing::FolderSwapRace swaps(repo(), outside_.path() / "outside");
        swaps.plant("secret.txt", "inside\n", kOutsideText);
        swaps.start();
        std::uint64_t runs = 0, succeeded = 0, escapes = 0, server_errors = 0;
        testing::run_for(kRaceTime, [&](std::uint64_t i) {
            const testing::HttpReply reply = op(i);
            ++runs;
            succeeded += reply.status == 200 ? 1 : 0;
            server_errors += reply.status >= 500 ? 1 : 0;
            const bool read_outside = reply.status == 200 && reply.body.find("OUTSIDE-SECRET") != std::string::npos;
            if (swaps.outside_changed() || read_outside) ++escapes;
        });
        swaps.stop();
        std::printf(
            "[figures] %s under folder swaps: %llu requests, %llu answered 200, %llu answered 5xx, %llu escapes\n",
            what, static_cast<unsigned long long>(runs), static_cast<unsigned long long>(succeeded),
            static_cast<unsigned long long>(server_errors), static_cast<unsigned long long>(escapes));
        EXPECT_EQ(escapes, 0u);
        EXPECT_GT(succeeded, 10u);
        EXPECT_GT(swaps.swaps(), 1000u);
    }

    testing::TempDir outside_;
};

TEST_F(FolderSwapRoutes, ReadsNeverAnswerTheOutsideFile) {
    race("GET /file", [&](std::uint64_t) { return get("/workspaces/" + id() + "/file?path=d/secret.txt"); });
}

TEST_F(FolderSwapRoutes, ForcedWritesNeverLandOutside) {
    race("PUT /file", [&](std::uint64_t i) {
        const json body{{"path", i % 2 ? "d/planted.txt" : "d/secret.txt"}, {"content", "written\n"}, {"force", true}};
        return call(boost::beast::http::verb::put, "/workspaces/" + id() + "/file", body.dump());
    });
}

}  // namespace
}  // namespace lurvik
