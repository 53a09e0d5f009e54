// A full disk through the routes: a stage and a file write both answer 507 with the operating
// system's reason. The workspace lives on a small tmpfs of its own, which needs the right to
// mount one; without it the test is skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sh;
using testing::write_file;

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
            GTEST_SKIP() << "no right to mount a tmpfs: " << std::strerror(errno);
        mounted = true;
        ws = disk.path() / "ws";
        write_file(ws / "a.txt", "a\n");
        sh(ws, "git init -q -b main . && git add -A && git commit -qm base");
        write_file(ws / "a.txt", std::string(64 * 1024, 'x'));
        // Everything else the disk holds goes to one file, written until the disk is full.
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {}
        auto rec = server.state.review_store->upsert_workspace(ws);
        ASSERT_TRUE(rec);
        id = rec->id;
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.path().c_str(), MNT_DETACH);
    }

    testing::TempDir disk;
    bool mounted = false;
    fs::path ws;
    std::string id;
    testing::TestDaemon server;
};

TEST_F(FullDisk, StageAndFileWriteAnswerInsufficientStorage) {
    const std::string w = "/api/v1/workspaces/" + id;
    auto staged = server.post(w + "/git/stage", json{{"paths", {"a.txt"}}}.dump());
    EXPECT_EQ(staged.status, 507u) << staged.body;
    EXPECT_NE(staged.body.find("No space left on device"), std::string::npos) << staged.body;
    EXPECT_NE(staged.body.find(R"("code":"insufficient_storage")"), std::string::npos) << staged.body;
    EXPECT_EQ(sh(ws, "git diff --cached --name-only"), "");

    auto written = server.send(boost::beast::http::verb::put, w + "/file",
                               json{{"path", "b.txt"}, {"content", std::string(64 * 1024, 'b')}}.dump());
    EXPECT_EQ(written.status, 507u) << written.body;
    EXPECT_NE(written.body.find("No space left on device"), std::string::npos) << written.body;
}

}  // namespace
}  // namespace lurvik
