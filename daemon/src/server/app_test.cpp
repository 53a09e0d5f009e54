// The app's assembly: a write of a hard-linked file killed part way is finished from its record
// in the data folder when the daemon starts, before anything is served; the temporary files of
// writes cut short are removed then, and only those.
#include "server/app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs_ops/fs_ops.h"
#include "fs_ops/in_place_writes.h"
#include "fs_ops/write_temps.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "testing/killed_writer.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::slurp;

TEST(App, AWriteCutShortIsFinishedWhenTheDaemonStarts) {
    const std::string one(6 << 20, 'o'), other(8 << 20, 'n');
    testing::TempDir work, data;
    const fs::path root = work.path();
    testing::write_file(root / "linked.txt", one);
    fs::create_hard_link(root / "linked.txt", root / "outside.txt");
    // Until the kill finds the file part written (it may come only once a write is complete).
    for (int attempt = 0; attempt < 5 && !testing::part_written(root / "linked.txt", one.size(), other.size());
         ++attempt) {
        const auto killed = testing::kill_writer(
            [&](std::uint64_t n) {
                const fs_ops::InPlaceWrites records(data.path() / fs_ops::kInPlaceWritesFolder);
                return fs_ops::write_file(root, {"linked.txt", n % 2 ? one : other, std::nullopt, true}, records)
                    .has_value();
            },
            [&] { return testing::part_written(root / "linked.txt", one.size(), other.size()); });
        ASSERT_EQ(killed, "");
    }
    ASSERT_TRUE(testing::part_written(root / "linked.txt", one.size(), other.size()));

    testing::TestDaemonOptions options;
    options.data_dir = data.path();
    testing::TestDaemon daemon(options);
    const std::string content = slurp(root / "linked.txt");
    EXPECT_TRUE(content == one || content == other) << content.size() << " bytes";
    EXPECT_EQ(slurp(root / "outside.txt"), content);
    struct stat st {};
    ASSERT_EQ(::stat((root / "linked.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_TRUE(fs::is_empty(data.path() / fs_ops::kInPlaceWritesFolder));
}

// Files named as the daemon names its temporary files are the user's, tracked or not: neither
// registering the workspace nor a start removes them, nor one made while it is registered. What
// a daemon killed mid-write left, and its records prove its own, goes at the next start.
TEST(App, OnlyTheTemporaryFilesRecordsProveTheDaemonsAreRemovedAtAStartOrARegistration) {
    testing::TempDir work, data;
    const fs::path root = work.path();
    sh(root,
       "git init -q -b main && git config user.name R && git config user.email r@example.org && mkdir sub && "
       "echo n > .notes.0123456789abcdef.tmp && echo a > sub/.a.b.0000000000000000.tmp && echo f > f.txt && "
       "git add -A && git commit -qm base && echo d > .draft.0123456789abcdef.tmp");
    const std::string status = sh(root, "git status --porcelain -uall");
    const std::vector<std::string> users = {".notes.0123456789abcdef.tmp", "sub/.a.b.0000000000000000.tmp",
                                            ".draft.0123456789abcdef.tmp"};
    const auto users_there = [&](std::vector<std::string> names) {
        for (const auto& f : names) EXPECT_TRUE(fs::exists(root / f)) << f;
        EXPECT_EQ(sh(root, "git status --porcelain -uall"), status);
    };
    testing::TestDaemonOptions options;
    options.data_dir = data.path();
    options.assembled = true;
    options.watchers = true;
    {
        testing::TestDaemon daemon(options);
        auto registered = daemon.post("/api/v1/workspaces", nlohmann::json{{"root_path", root.string()}});
        ASSERT_EQ(registered.status, 200u) << registered.body;
        const std::string id = nlohmann::json::parse(registered.body)["id"];
        // Past the watcher's first walk of the workspace.
        daemon.state.watcher->catch_up(id);
        users_there(users);
        auto written = daemon.send(boost::beast::http::verb::put, "/api/v1/workspaces/" + id + "/file",
                                   nlohmann::json{{"path", "f.txt"}, {"content", "g\n"}, {"force", true}}.dump());
        ASSERT_EQ(written.status, 200u) << written.body;
        for (const auto& f : users) EXPECT_TRUE(fs::exists(root / f)) << f;
    }
    sh(root, "git add f.txt && git commit -qm g && echo l > sub/.later.1111111111111111.tmp");
    const std::string with_later = sh(root, "git status --porcelain -uall");
    // A daemon on the same data folder killed while its write's file was named.
    const fs::path left = root / "sub" / ".f.txt.2222222222222222.tmp";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fs_ops::record_write_temps_in(data.path() / fs_ops::kWriteTempsFolder);
        const int fd = ::open(left.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) ::_exit(1);
        // _exit runs no destructor: the record stays.
        const auto kept = fs_ops::WriteTemp::record(left, st.st_dev, st.st_ino);
        ::_exit(::write(fd, "part", 4) == 4 ? 0 : 1);
    }
    int exited = 0;
    ASSERT_EQ(::waitpid(child, &exited, 0), child);
    ASSERT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 0);
    {
        testing::TestDaemon daemon(options);
        EXPECT_FALSE(fs::exists(left));
        auto listed = daemon.store().list_workspaces();
        ASSERT_TRUE(listed && listed->size() == 1u);
        daemon.state.watcher->catch_up(listed->front().id);
        auto with = users;
        with.push_back("sub/.later.1111111111111111.tmp");
        for (const auto& f : with) EXPECT_TRUE(fs::exists(root / f)) << f;
        EXPECT_EQ(sh(root, "git status --porcelain -uall"), with_later);
    }
}

}  // namespace
}  // namespace lurvik
