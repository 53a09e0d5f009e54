// Parallel writes of one file that all hold the same expected disk hash: the check and the
// write happen as one step, so exactly one wins and every other writer is told of the change.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/disk_hash.h"
#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::write_file;

class FileWriteRace : public testing::GitRouteTest {};

TEST_F(FileWriteRace, OfTwentyWritersWithOneHashExactlyOneWins) {
    constexpr int kWriters = 20;
    write_file(repo() / "doc.txt", "original\n");
    const std::string hash = sha256_hex("original\n");
    std::vector<std::future<testing::HttpReply>> replies;
    for (int i = 0; i < kWriters; ++i) {
        replies.push_back(std::async(std::launch::async, [&, i] {
            json body{{"path", "doc.txt"}, {"content", fmt::format("writer {}\n", i)}, {"expected_disk_hash", hash}};
            return call(boost::beast::http::verb::put, "/workspaces/" + id() + "/file", body.dump());
        }));
    }
    int won = 0;
    int refused = 0;
    std::string winner;
    for (int i = 0; i < kWriters; ++i) {
        auto r = replies[i].get();
        if (r.status == 200) {
            ++won;
            winner = fmt::format("writer {}\n", i);
        } else {
            EXPECT_EQ(r.status, 409u) << r.body;
            EXPECT_NE(r.body.find("changed on disk (expected " + hash + ", found "), std::string::npos) << r.body;
            ++refused;
        }
    }
    const std::string on_disk = testing::slurp(repo() / "doc.txt");
    std::printf("[figures] parallel writes with one hash: sent %d, answered 200: %d, 409: %d, content on disk: %s",
                kWriters, won, refused, on_disk.c_str());
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, kWriters - 1);
    EXPECT_EQ(on_disk, winner);
}

}  // namespace
}  // namespace lurvik
