// What the start makes of the record a write killed part way left: it finishes the write only
// where the path still leads to the file recorded and the file holds what the crash can have
// left (the old text, with the new written over it from the start by any length); text written
// since wins, and its record is set aside. The writer writes two contents in turn.
#include "fs_ops/in_place_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

// Whether the file holds `text`, saying where it does not: the texts are megabytes long.
::testing::AssertionResult holds(const fs::path& file, const std::string& text) {
    const std::string found = slurp(file);
    if (found == text) return ::testing::AssertionSuccess();
    const auto n = std::min(found.size(), text.size());
    const auto at = std::mismatch(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n), text.begin()).first;
    return ::testing::AssertionFailure() << file.filename() << " holds " << found.size() << " bytes, not "
                                         << text.size() << "; they differ from byte " << (at - found.begin());
}

// The content of the write a crash cut short, from what it left part written: it writes from
// the start, so the first byte is its own.
const std::string& content_of_the_write(const std::string& left) { return left.at(0) == kNew[0] ? kNew : kOld; }

// Writes over the file where it is, as an editor or `echo ... >` does: the inode stays.
void write_in_place(const fs::path& file, const std::string& text) { testing::write_file(file, text); }

TEST(InPlaceWrites, TheStartFinishesAWriteOnlyWhereTheFileHoldsWhatTheCrashLeft) {
    using Start = std::function<std::vector<InPlaceWrites::Interrupted>()>;
    struct Case {
        const char* name;
        // What happens between the crash and the start (which `start` does once more).
        std::function<void(const fs::path& root, const fs::path& records, const std::string& left, const Start& start)>
            after_crash;
        Outcome outcome;
        // Given the file's content as the crash left it and the content of the write.
        std::function<void(const fs::path& root, const std::string& left, const std::string& written)> check;
        bool record_readable = true;
    };
    const auto nothing = [](const fs::path&, const fs::path&, const std::string&, const Start&) {};
    const auto untouched_as = [](std::string text) {
        return [text](const fs::path& root, const std::string&, const std::string&) {
            EXPECT_TRUE(holds(root / "f.txt", text));
            EXPECT_TRUE(holds(root / "g.txt", text));
        };
    };
    const std::vector<Case> cases{
        {"left as it was", nothing, Outcome::Finished,
         [](const fs::path& root, const std::string&, const std::string& written) {
             EXPECT_TRUE(holds(root / "f.txt", written));
             EXPECT_TRUE(holds(root / "g.txt", written));
         }},
        {"as it was before the write began",
         [](const fs::path& root, const fs::path&, const std::string& left, const Start&) {
             write_in_place(root / "f.txt", &content_of_the_write(left) == &kNew ? kOld : kNew);
         },
         Outcome::Finished,
         [](const fs::path& root, const std::string&, const std::string& written) {
             EXPECT_TRUE(holds(root / "f.txt", written));
         }},
        {"written whole since, by the write itself",
         [](const fs::path& root, const fs::path&, const std::string& left, const Start&) {
             write_in_place(root / "f.txt", content_of_the_write(left));
             fs::last_write_time(root / "f.txt", fs::file_time_type{});
         },
         Outcome::AlreadyWhole,
         [](const fs::path& root, const std::string&, const std::string& written) {
             EXPECT_TRUE(holds(root / "f.txt", written));
             EXPECT_EQ(fs::last_write_time(root / "f.txt"), fs::file_time_type{}) << "written again";
         }},
        {"written since by the user",
         [](const fs::path& root, const fs::path&, const std::string&, const Start&) {
             write_in_place(root / "f.txt", "mine");
         },
         Outcome::SetAside, untouched_as("mine")},
        // The same length as it was left, and all but its last byte as the crash left it.
        {"its last byte changed since",
         [](const fs::path& root, const fs::path&, const std::string& left, const Start&) {
             write_in_place(root / "f.txt", left.substr(0, left.size() - 1) + "x");
         },
         Outcome::SetAside,
         [](const fs::path& root, const std::string& left, const std::string&) {
             EXPECT_TRUE(holds(root / "f.txt", left.substr(0, left.size() - 1) + "x"));
         }},
        {"replaced by another file",
         [](const fs::path& root, const fs::path&, const std::string&, const Start&) {
             fs::remove(root / "f.txt");
             testing::write_file(root / "f.txt", "mine");
         },
         Outcome::Dropped,
         [](const fs::path& root, const std::string&, const std::string&) {
             EXPECT_TRUE(holds(root / "f.txt", "mine"));
         }},
        {"removed",
         [](const fs::path& root, const fs::path&, const std::string&, const Start&) { fs::remove(root / "f.txt"); },
         Outcome::Dropped,
         [](const fs::path& root, const std::string&, const std::string&) {
             EXPECT_FALSE(fs::exists(root / "f.txt"));
         }},
        {"its record cut short",
         [](const fs::path&, const fs::path& records, const std::string&, const Start&) {
             const auto record = records_in(records).at(0);
             fs::resize_file(record, fs::file_size(record) - 1);
         },
         Outcome::Dropped,
         [](const fs::path& root, const std::string& left, const std::string&) {
             EXPECT_TRUE(holds(root / "f.txt", left));
         },
         false},
        {"its workspace moved away",
         [](const fs::path& root, const fs::path&, const std::string&, const Start&) {
             fs::rename(root, root.string() + "-moved");
         },
         Outcome::Kept, [](const fs::path&, const std::string&, const std::string&) {}},
        {"its workspace moved away, written there and brought back",
         [](const fs::path& root, const fs::path&, const std::string&, const Start& start) {
             const fs::path away = root.string() + "-moved";
             fs::rename(root, away);
             const auto first = start();
             ASSERT_EQ(first.size(), 1u);
             EXPECT_EQ(first[0].outcome, Outcome::Kept);
             write_in_place(away / "f.txt", "mine");
             fs::rename(away, root);
         },
         Outcome::SetAside, untouched_as("mine")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir, data;
        const fs::path root = dir.path() / "ws";
        const fs::path records = data.path() / kInPlaceWritesFolder;
        const Start start = [&] { return InPlaceWrites(records).finish_interrupted(); };
        // Killed once the file is seen part written. The writer may run on a little before the
        // kill lands, past the end of its write: then again.
        for (int attempt = 0; attempt < 5 && !(records_in(records).size() == 1 &&
                                               testing::part_written(root / "f.txt", kOld.size(), kNew.size()));
             ++attempt) {
            fs::remove_all(records);
            fs::remove_all(root);
            testing::write_file(root / "f.txt", kOld);
            fs::create_hard_link(root / "f.txt", root / "g.txt");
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
        ASSERT_EQ(records_in(records)[0].extension(), ".write");
        const std::string left = slurp(root / "f.txt");
        ASSERT_TRUE(testing::part_written(root / "f.txt", kOld.size(), kNew.size()));
        const std::string& written = content_of_the_write(left);

        c.after_crash(root, records, left, start);
        const auto finished = start();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].outcome, c.outcome) << finished[0].reason;
        if (c.record_readable) {
            EXPECT_EQ(finished[0].file, fs::canonical(dir.path()) / "ws" / "f.txt");
        }
        c.check(root, left, written);
        // Kept for the next start, or set aside where the next start does not replay it, else gone.
        const auto kept = records_in(records);
        switch (c.outcome) {
            case Outcome::Kept: EXPECT_EQ(kept.size(), 1u); break;
            case Outcome::SetAside:
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(kept[0], finished[0].kept_as);
                EXPECT_EQ(kept[0].extension(), ".kept");
                EXPECT_TRUE(start().empty());
                c.check(root, left, written);
                break;
            default: EXPECT_EQ(kept.size(), 0u);
        }
        if (c.outcome == Outcome::Kept) fs::rename(root.string() + "-moved", root);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
