/*
 * Checks on real files in a temporary folder that a kept entry ends up either restored or gone,
 * with no temporary name left beside it. The first test runs move and copy through a table of
 * failed writes, calls put_back and compares content, inode, mode and folder listing. The second
 * covers drop, then leaves an object to its destructor.
 */
#include "git_ops/index/set_aside_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// Gives 0 when there is no entry; lstat reports a link's own inode.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// What stands in the file's place after git's write failed and the entry was put back: the
// entry as it was, and nothing else beside it.
TEST(SetAsideEntry, PutBackLeavesTheEntryAsItWas) {
    struct Case {
        const char* name;
        bool copy;
        std::function<void(const fs::path&)> git_writes;  // what the failed write left
        bool same_inode;
    };
    // The inode tells how the entry came back: a moved one is renamed back with its own, a copy
    // renamed over a written file brings a new one, and an unwritten file is left in place while
    // its copy is removed.
    const std::vector<Case> cases{
        {"moved, then a part written in its place", false, [](const fs::path& f) { testing::write_file(f, "par"); },
         true},
        {"moved, nothing written", false, [](const fs::path&) {}, true},
        {"copied, then written over in part", true, [](const fs::path& f) { testing::write_file(f, "par"); }, false},
        {"copied, never written", true, [](const fs::path&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir.path() / "f.txt";
        testing::write_file(file, "changed by the user\n");
        ::chmod(file.c_str(), 0750);
        const ino_t before = inode_of(file);
        {
            auto kept = c.copy ? SetAsideEntry::copy(file) : SetAsideEntry::move(file);
            ASSERT_TRUE(kept) << kept.error().message();
            // move takes the name away, while copy leaves the original where it was.
            EXPECT_EQ(fs::exists(file), c.copy);
            c.git_writes(file);
            ASSERT_TRUE(kept->put_back());
        }
        EXPECT_EQ(slurp(file), "changed by the user\n");
        EXPECT_EQ(inode_of(file) == before, c.same_inode);
        EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0750));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
    }
}

// After a whole write the kept entry goes; one kept and neither put back nor dropped is put back.
TEST(SetAsideEntry, DropLeavesTheNewEntryAndForgettingPutsBack) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    testing::write_file(file, "old\n");
    {
        auto kept = SetAsideEntry::move(file);
        ASSERT_TRUE(kept);
        testing::write_file(file, "restored\n");
        kept->drop();
    }
    EXPECT_EQ(slurp(file), "restored\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
    {
        // Works on the file left by the block above; the closing brace alone triggers the put
        // back.
        auto kept = SetAsideEntry::move(file);
        ASSERT_TRUE(kept);
    }
    EXPECT_EQ(slurp(file), "restored\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace lurvik
