// A file write killed part way (kill -9 of the daemon) leaves the file whole. An ordinary file
// gets its content through an unnamed file that is named only once complete, so nothing is left
// in the workspace; a hard-linked file, written where it is, is finished from its record when
// the daemon next starts, and keeps both its names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_names.h"
#include "fs_ops/fs_ops.h"
#include "fs_ops/in_place_writes.h"
#include "testing/engine_test_support.h"
#include "testing/killed_writer.h"

namespace lurvik::fs_ops {
namespace {
namespace fs = std::filesystem;
using testing::slurp;

std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (is_atomic_write_temp_name(e.path().filename().string())) out.push_back(e.path().filename().string());
    return out;
}

// Each write takes one of two contents, in turn.
const std::string kLonger(8 << 20, 'l');
const std::string kShorter(6 << 20, 's');

// The writer is killed after two complete writes (the third under way), or as soon as the file
// is seen part written. Before the records, a hard-linked file was truncated and then written,
// and killed so it kept the part written under both its names.
TEST(InterruptedWrite, AKilledWriterLeavesTheFileWholeAndNoTemporaryFile) {
    struct Case {
        const char* name;
        bool linked;
        bool when_part_written;
    };
    const std::vector<Case> cases{
        {"ordinary file, killed after two writes", false, false},
        {"hard-linked file, killed after two writes", true, false},
        {"hard-linked file, killed once seen part written", true, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            lurvik::testing::TempDir dir, data;
            const fs::path root = dir.path();
            const fs::path records = data.path() / kInPlaceWritesFolder;
            lurvik::testing::write_file(root / "k2.txt", kShorter);
            if (c.linked) fs::create_hard_link(root / "k2.txt", root / "outside.txt");
            const auto write = [&](std::uint64_t n) {
                const InPlaceWrites in_place(records);
                proto::fs::WriteFileReq req;
                req.path = "k2.txt";
                req.content = n % 2 ? kShorter : kLonger;
                req.force = true;
                return write_file(root, req, in_place).has_value();
            };
            const std::string failed =
                c.when_part_written
                    ? lurvik::testing::kill_writer(write,
                                                   [&] {
                                                       return lurvik::testing::part_written(
                                                           root / "k2.txt", kLonger.size(), kShorter.size());
                                                   })
                    : lurvik::testing::kill_writer(write);
            ASSERT_EQ(failed, "");

            // What the daemon's start does.
            const auto finished = InPlaceWrites(records).finish_interrupted();
            // Killed after its write was whole but before its record went, it has nothing to finish.
            for (const auto& f : finished)
                EXPECT_TRUE(f.outcome == InPlaceWrites::Interrupted::Outcome::Finished ||
                            f.outcome == InPlaceWrites::Interrupted::Outcome::AlreadyWhole)
                    << f.reason;
            const std::string content = slurp(root / "k2.txt");
            EXPECT_TRUE(content == kLonger || content == kShorter) << content.size() << " bytes";
            if (c.linked) {
                struct stat one {
                }, other{};
                ASSERT_EQ(::stat((root / "k2.txt").c_str(), &one), 0);
                ASSERT_EQ(::stat((root / "outside.txt").c_str(), &other), 0);
                EXPECT_EQ(one.st_ino, other.st_ino);
                EXPECT_EQ(one.st_nlink, 2u);
            }
            EXPECT_EQ(temp_files_in(root), std::vector<std::string>{});
            EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
        }
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
