// A full disk through the routes: a stage, a file write and a discard on a full workspace disk,
// and every write of notes, marks and registrations, and of a hard-linked file, on a full data
// folder, answer 507 with the reason and change nothing (a discard stopped part way says what it did). The full disk is
// a small tmpfs of its own, which needs the right to mount one; without it the tests are skipped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "server/testing/git_route_test.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sh;
using testing::slurp;
using testing::write_file;

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
}

// A 2 MB tmpfs on a temporary folder, while the process may mount one.
class SmallDisk {
public:
    SmallDisk() {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0) mounted_ = true;
        else refusal_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }
    const fs::path& path() const { return dir_.path(); }
    // Everything else the disk holds goes to one file, written until the disk is full.
    void fill() const {
        std::ofstream filler(filler_path(), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {}
    }
    void free() const { fs::remove(filler_path()); }
    // Frees that much of it by cutting the filler short.
    void make_room(std::uintmax_t bytes) const {
        if (bytes > 0) fs::resize_file(filler_path(), fs::file_size(filler_path()) - bytes);
    }

private:
    fs::path filler_path() const { return dir_.path() / "filler"; }

    testing::TempDir dir_;
    bool mounted_ = false;
    std::string refusal_;
};

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs: " << disk.refusal();
        ws = disk.path() / "ws";
        write_file(ws / "a.txt", "a\n");
        // Cut short in the working tree: bringing it back takes more room than the disk has.
        write_file(ws / "big.txt", numbered_lines(20000));
        sh(ws, "git init -q -b main . && git add -A && git commit -qm base");
        write_file(ws / "a.txt", std::string(64 * 1024, 'x'));
        write_file(ws / "big.txt", numbered_lines(10));
        disk.fill();
        auto rec = server.state.review_store->upsert_workspace(ws);
        ASSERT_TRUE(rec);
        id = rec->id;
    }

    std::string workspace() const { return "/api/v1/workspaces/" + id; }
    std::string status() const { return sh(ws, "git --no-optional-locks status --porcelain"); }

    SmallDisk disk;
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

// A write that fails removes the folders it made for the file.
TEST_F(FullDisk, AFailedFileWriteRemovesTheFoldersItMade) {
    auto written = server.send(boost::beast::http::verb::put, workspace() + "/file",
                               json{{"path", "new/deeper/b.txt"}, {"content", std::string(64 * 1024, 'b')}}.dump());
    EXPECT_EQ(written.status, 507u) << written.body;
    EXPECT_FALSE(fs::exists(ws / "new"));
}

// Git's restore of a file truncates it before writing: on a full disk the change was thrown
// away and the file left cut short, under an answer of failure. With no room at all, and with
// room for a copy of the changed file but not for what git writes.
TEST_F(FullDisk, ADiscardThatFailsLeavesTheChange) {
    const std::string before = status();
    for (const std::uintmax_t room : {0, 32 * 1024}) {
        SCOPED_TRACE("room " + std::to_string(room));
        disk.make_room(room);
        auto whole = server.post(workspace() + "/git/discard", json{{"paths", {"big.txt"}}}.dump());
        EXPECT_EQ(whole.status, 507u) << whole.body;
        EXPECT_NE(whole.body.find("No space left on device"), std::string::npos) << whole.body;
        EXPECT_EQ(slurp(ws / "big.txt"), numbered_lines(10));

        const auto hunks = testing::hunk_patches(sh(ws, "git diff -- big.txt"));
        ASSERT_EQ(hunks.size(), 1u);
        auto hunk = server.post(workspace() + "/git/hunk-action",
                                json{{"path", "big.txt"}, {"hunk_patch", hunks[0]}, {"action", "Discard"}}.dump());
        EXPECT_EQ(hunk.status, 507u) << hunk.body;
        EXPECT_EQ(slurp(ws / "big.txt"), numbered_lines(10));
        EXPECT_EQ(status(), before);
        EXPECT_EQ(sh(ws, "ls -A"), ".git\na.txt\nbig.txt\n");
    }
}

// Paths are discarded in order; one that fails after others were discarded says which were.
TEST_F(FullDisk, ADiscardStoppedPartWayNamesWhatItDiscarded) {
    disk.make_room(32 * 1024);  // enough for a.txt, not for big.txt
    testing::drain_events(server.events);
    auto r = server.post(workspace() + "/git/discard", json{{"paths", {"a.txt", "big.txt"}}}.dump());
    EXPECT_EQ(r.status, 507u) << r.body;
    EXPECT_NE(r.body.find("already discarded: a.txt"), std::string::npos) << r.body;
    // What was discarded is announced as a discard is.
    const auto events = testing::drain_events(server.events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], (json{{"type", "FsChanged"}, {"payload", {{"paths", {"a.txt"}}}}})) << events[0];
    EXPECT_EQ(slurp(ws / "a.txt"), "a\n");
    EXPECT_EQ(slurp(ws / "big.txt"), numbered_lines(10));
    EXPECT_EQ(status(), " M big.txt\n");
}

// The data folder (state.db) on the full disk; the workspaces on another.
class FullDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs: " << disk.refusal();
        testing::TestDaemonOptions options;
        options.data_dir = disk.path() / "data";
        server.emplace(options);
        write_file(ws.path() / "a.txt", "a\n");
        sh(ws.path(), "git init -q -b main . && git add -A && git commit -qm base");
        auto registered = server->post("/api/v1/workspaces", json{{"root_path", ws.path().string()}});
        ASSERT_EQ(registered.status, 200u) << registered.body;
        base = "/api/v1/workspaces/" + json::parse(registered.body)["id"].get<std::string>();
        auto note =
            server->post(base + "/review/notes", json{{"file_path", "a.txt"}, {"line_number", 1}, {"body", "kept"}});
        ASSERT_EQ(note.status, 200u) << note.body;
        note_id = json::parse(note.body)["id"];
        disk.fill();
    }

    json notes() {
        auto listed = server->get(base + "/review/notes");
        EXPECT_EQ(listed.status, 200u) << listed.body;
        return json::parse(listed.body);
    }

    SmallDisk disk;
    testing::TempDir ws, other;
    std::optional<testing::TestDaemon> server;
    std::string base, note_id;
};

TEST_F(FullDataFolder, NotesMarksAndRegistrationAnswerInsufficientStorage) {
    using boost::beast::http::verb;
    const json before = notes();
    const auto seq = server->state.event_bus->next_seq();
    const json mark{{"baseline_ref", "HEAD"},
                    {"targets", {{{"file_path", "a.txt"}, {"hunk_hashes", {"0123abcd"}}}}},
                    {"reviewed", true}};
    const std::vector<std::tuple<verb, std::string, json>> writes{
        {verb::post, base + "/review/notes", json{{"file_path", "a.txt"}, {"line_number", 1}, {"body", "new"}}},
        {verb::patch, base + "/review/notes/" + note_id, json{{"body", "edited"}, {"status", "Resolved"}}},
        {verb::post, base + "/review/mark", mark},
        {verb::post, "/api/v1/workspaces", json{{"root_path", other.path().string()}}},
    };
    for (const auto& [method, target, body] : writes) {
        SCOPED_TRACE(target);
        auto r = server->send(method, target, body.dump());
        EXPECT_EQ(r.status, 507u) << r.body;
        const json answer = json::parse(r.body);
        EXPECT_EQ(answer["code"], "insufficient_storage");
        EXPECT_EQ(answer["error"], "database or disk is full");
    }
    EXPECT_EQ(server->state.event_bus->next_seq(), seq);
    EXPECT_EQ(notes(), before);
    auto listed = server->get("/api/v1/workspaces");
    EXPECT_EQ(json::parse(listed.body).size(), 1u) << listed.body;

    // With room again, the same store takes the edit.
    disk.free();
    auto edited = server->send(verb::patch, base + "/review/notes/" + note_id, json{{"body", "edited"}}.dump());
    EXPECT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ(notes()[0]["body"], "edited");
}

// A hard-linked file is written in place after a record of the write is kept in the data folder:
// with that full, the answer says it is the data folder (the workspace's disk has room), and
// the file is unchanged under both its names.
TEST_F(FullDataFolder, AWriteOfAHardLinkedFileSaysTheDataFolderIsFull) {
    fs::create_hard_link(ws.path() / "a.txt", ws.path() / "linked.txt");
    auto r = server->send(boost::beast::http::verb::put, base + "/file",
                          json{{"path", "a.txt"}, {"content", "new\n"}}.dump());
    EXPECT_EQ(r.status, 507u) << r.body;
    const json answer = json::parse(r.body);
    EXPECT_EQ(answer["code"], "insufficient_storage");
    const std::string error = answer["error"];
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find(fmt::format("the daemon's data folder ({}) is full", (disk.path() / "data").string())),
              std::string::npos)
        << error;
    EXPECT_EQ(slurp(ws.path() / "a.txt"), "a\n");
    EXPECT_EQ(slurp(ws.path() / "linked.txt"), "a\n");
    const fs::path records = disk.path() / "data" / "in-place-writes";
    EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));

    disk.free();
    r = server->send(boost::beast::http::verb::put, base + "/file",
                     json{{"path", "a.txt"}, {"content", "new\n"}}.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(slurp(ws.path() / "linked.txt"), "new\n");
}

}  // namespace
}  // namespace lurvik
