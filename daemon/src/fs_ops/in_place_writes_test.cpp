// What the start makes of the record a write killed part way left: it finishes the write only
// where the path still leads to the file recorded. The writer writes two contents in turn.
#include "fs_ops/in_place_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_ops/fs_ops.h"
#include "testing/engine_test_support.h"
#include "testing/killed_writer.h"

namespace lurvik::fs_ops {
namespace {
namespace fs = std::filesystem;
using Outcome = InPlaceWrites::Interrupted::Outcome;
using testing::slurp;

const std::string kOld(6 << 20, 'o');
const std::string kNew(8 << 20, 'n');

std::vector<fs::path> records_in(const fs::path& folder) {
    std::vector<fs::path> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

TEST(InPlaceWrites, TheStartFinishesAWriteOnlyWhereItsFileStillIs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& records)> after_crash;
        Outcome outcome;
        // Given the file's content as the crash left it.
        std::function<void(const fs::path& root, const std::string& left)> check;
        bool record_readable = true;
    };
    const std::vector<Case> cases{
        {"left as it was", [](const fs::path&, const fs::path&) {}, Outcome::Finished,
         [](const fs::path& root, const std::string&) {
             const std::string content = slurp(root / "f.txt");
             EXPECT_TRUE(content == kOld || content == kNew);
             EXPECT_EQ(slurp(root / "g.txt"), content);
         }},
        {"replaced by another file",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / "f.txt");
             testing::write_file(root / "f.txt", "mine");
         },
         Outcome::Dropped, [](const fs::path& root, const std::string&) { EXPECT_EQ(slurp(root / "f.txt"), "mine"); }},
        {"removed", [](const fs::path& root, const fs::path&) { fs::remove(root / "f.txt"); }, Outcome::Dropped,
         [](const fs::path& root, const std::string&) { EXPECT_FALSE(fs::exists(root / "f.txt")); }},
        {"its record cut short",
         [](const fs::path&, const fs::path& records) {
             const auto record = records_in(records).at(0);
             fs::resize_file(record, fs::file_size(record) - 1);
         },
         Outcome::Dropped,
         [](const fs::path& root, const std::string& left) { EXPECT_EQ(slurp(root / "f.txt"), left); }, false},
        {"its workspace moved away",
         [](const fs::path& root, const fs::path&) { fs::rename(root, root.string() + "-moved"); }, Outcome::Kept,
         [](const fs::path&, const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir, data;
        const fs::path root = dir.path() / "ws";
        const fs::path records = data.path() / kInPlaceWritesFolder;
        testing::write_file(root / "f.txt", kOld);
        fs::create_hard_link(root / "f.txt", root / "g.txt");
        // Killed while a write is under way, so its record is there. A kill that came only once
        // the write was complete (the writer ran on meanwhile) is tried again.
        for (int attempt = 0; attempt < 5 && records_in(records).empty(); ++attempt) {
            testing::write_file(root / "f.txt", kOld);
            const auto killed = testing::kill_writer(
                [&](std::uint64_t n) {
                    return write_file(root, proto::fs::WriteFileReq{"f.txt", n % 2 ? kOld : kNew, std::nullopt, true},
                                      InPlaceWrites(records))
                        .has_value();
                },
                [&] { return testing::part_written(root / "f.txt", kOld.size(), kNew.size()); });
            ASSERT_EQ(killed, "");
        }
        ASSERT_EQ(records_in(records).size(), 1u);
        const std::string left = slurp(root / "f.txt");

        c.after_crash(root, records);
        const auto finished = InPlaceWrites(records).finish_interrupted();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].outcome, c.outcome) << finished[0].reason;
        if (c.record_readable) {
            EXPECT_EQ(finished[0].file, fs::canonical(dir.path()) / "ws" / "f.txt");
        }
        c.check(root, left);
        // Kept for the next start, else gone.
        EXPECT_EQ(records_in(records).size(), c.outcome == Outcome::Kept ? 1u : 0u);
        if (c.outcome == Outcome::Kept) fs::rename(root.string() + "-moved", root);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
