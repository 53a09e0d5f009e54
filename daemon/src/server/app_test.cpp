// The app's assembly: a write of a hard-linked file killed part way is finished from its record
// in the data folder when the daemon starts, before anything is served.
#include "server/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fs_ops/fs_ops.h"
#include "fs_ops/in_place_writes.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "testing/killed_writer.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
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

}  // namespace
}  // namespace lurvik
