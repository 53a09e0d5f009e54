/*
 * Runs real moves with the workspace and the Trash under one temporary folder, so they take the
 * home Trash path and not the per-volume fallback. The steps share one Trash, and the later ones
 * depend on names taken earlier.
 */
#include "trash.h"

#include <gtest/gtest.h>

#include "fs_test_support.h"

namespace lurvik {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(FreedesktopTrash, MovesEntriesAndRecordsWhereTheyCameFrom) {
    TempDir dir;
    // Neither "data" nor "Trash" has been made by the test; the first move has to create both.
    const auto trash_dir = dir / "data/Trash";
    FreedesktopTrash trash(trash_dir);
    write_text(dir / "ws/my file.txt", "one");
    ASSERT_TRUE(trash.move_to_trash(dir / "ws/my file.txt").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "ws/my file.txt"));
    EXPECT_EQ(read_text(trash_dir / "files/my file.txt"), "one");
    const auto info = read_text(trash_dir / "info/my file.txt.trashinfo");
    // The space must appear as %20 in the record while the slashes stay plain. The check ends at
    // "DeletionDate=" because the time varies.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (dir / "ws").string() + "/my%20file.txt\nDeletionDate=")) << info;

    // A second entry of the same name gets a free one; folders move whole.
    write_text(dir / "ws/my file.txt", "two");
    ASSERT_TRUE(trash.move_to_trash(dir / "ws/my file.txt").has_value());
    // The number follows the whole name, after the extension.
    EXPECT_EQ(read_text(trash_dir / "files/my file.txt.2"), "two");
    write_text(dir / "ws/folder/inner.txt", "x");
    ASSERT_TRUE(trash.move_to_trash(dir / "ws/folder").has_value());
    EXPECT_EQ(read_text(trash_dir / "files/folder/inner.txt"), "x");

    // A link goes to the Trash itself; its target stays.
    write_text(dir / "ws/target.txt", "t");
    std::filesystem::create_symlink(dir / "ws/target.txt", dir / "ws/link");
    ASSERT_TRUE(trash.move_to_trash(dir / "ws/link").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(trash_dir / "files/link"));
    EXPECT_EQ(read_text(dir / "ws/target.txt"), "t");

    auto missing = trash.move_to_trash(dir / "ws/missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
    // The move fails at its first lstat, before a record is created, so nothing is left behind.
    EXPECT_FALSE(std::filesystem::exists(trash_dir / "info/missing.trashinfo"));
}

}  // namespace
}  // namespace lurvik
