/*
 * Checks moves to the Trash and permanent deletion on real temporary folders, looking afterwards
 * at the moved content, the info file and what must have stayed. Moves within one file system use
 * a home trash inside the temporary folder; one test works on /dev/shm to reach the per-volume
 * trash. Others nest folders deeply or swap them for links to exercise deletion through an open
 * descriptor. recorded_path is the shared way to read an info file's Path value.
 */
#include "os/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "testing/deep_tree.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A dot does not match a newline, so the Path value must stay on one line, and regex_match demands
// that nothing else is in the file.
const std::regex kInfo(R"(\[Trash Info\]\nPath=(.*)\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)");

// Returns the value still percent-encoded. A malformed file yields its text instead, so the
// failing comparison prints it.
std::string recorded_path(const fs::path& info_file) {
    std::smatch m;
    // The match points into text, so it needs a named string that lives until m[1] has been copied
    // out.
    const std::string text = read_bytes(info_file);
    if (!std::regex_match(text, m, kInfo)) return "malformed: " + text;
    return m[1];
}

TEST(FreedesktopTrash, MovesTheEntryAndWritesItsInfoFile) {
    TempDir dir;
    FreedesktopTrash trash(dir.path() / "data" / "Trash", ::getuid());
    // A space, a percent sign and a two-byte é: the file keeps these bytes, while the info file
    // must show %20, %25 and %C3%A9.
    const fs::path file = dir.path() / "w" / "a b%\xC3\xA9.txt";
    write_file(file, "content");
    auto moved = trash.move_to_trash(file);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir.path() / "data" / "Trash" / "files" / "a b%\xC3\xA9.txt");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_bytes(*moved), "content");
    EXPECT_EQ(recorded_path(dir.path() / "data" / "Trash" / "info" / "a b%\xC3\xA9.txt.trashinfo"),
              (dir.path() / "w").string() + "/a%20b%25%C3%A9.txt");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "data" / "Trash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FreedesktopTrash, SameNamesGetNumberedAndFoldersAndLinksMoveWhole) {
    TempDir dir;
    const fs::path home = dir.path() / "Trash";
    FreedesktopTrash trash(home, ::getuid());
    struct Case {
        fs::path source;
        std::string expected_name;
    };
    write_file(dir.path() / "one" / "notes.txt", "1");
    write_file(dir.path() / "two" / "notes.txt", "2");
    write_file(dir.path() / "one" / ".env", "e1");
    write_file(dir.path() / "two" / ".env", "e2");
    write_file(dir.path() / "tree" / "sub" / "x.txt", "x");
    write_file(dir.path() / "target.txt", "t");
    fs::create_symlink("../target.txt", dir.path() / "one" / "link");
    // Order matters: the first of two equal names gets it plain, the next starts at 2. In .env the
    // whole name is the stem, so the number goes last.
    const std::vector<Case> cases = {
        {dir.path() / "one" / "notes.txt", "notes.txt"},
        {dir.path() / "two" / "notes.txt", "notes.2.txt"},
        {dir.path() / "one" / ".env", ".env"},
        {dir.path() / "two" / ".env", ".env.2"},
        {dir.path() / "tree", "tree"},
        {dir.path() / "one" / "link", "link"},
    };
    for (const auto& c : cases) {
        auto moved = trash.move_to_trash(c.source);
        ASSERT_TRUE(moved) << c.source << ": " << moved.error().message();
        EXPECT_EQ(moved->filename(), c.expected_name);
        EXPECT_EQ(recorded_path(home / "info" / (c.expected_name + ".trashinfo")), c.source.string());
    }
    EXPECT_EQ(read_bytes(home / "files" / "notes.2.txt"), "2");
    EXPECT_EQ(read_bytes(home / "files" / "tree" / "sub" / "x.txt"), "x");
    // The relative target no longer resolves from the Trash; is_symlink looks at the link itself,
    // so this still holds.
    EXPECT_TRUE(fs::is_symlink(home / "files" / "link"));
    EXPECT_EQ(read_bytes(dir.path() / "target.txt"), "t");  // the link's target stays

    // The entry cannot be examined, and that surfaces as Internal, unlike permanent deletion by
    // path, which gives NotFound.
    auto missing = trash.move_to_trash(dir.path() / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Internal);
    EXPECT_TRUE(missing.error().message().starts_with("failed moving to Trash: ")) << missing.error().message();
}

// The 250-byte name is legal itself, but with .trashinfo it would be 260, over the limit of 255.
// 245 less the 4 of .txt leaves 241 for the stem, and .2 or .3 takes two more.
TEST(FreedesktopTrash, ANameTooLongForItsInfoFileIsShortenedKeepingItsExtension) {
    TempDir dir;
    const fs::path home = dir.path() / "Trash";
    FreedesktopTrash trash(home, ::getuid());
    // The info file adds ".trashinfo" (10 bytes) to a name of 245 bytes at most.
    const std::string stem(246, 's');
    for (const auto& [folder, expected] :
         std::vector<std::pair<std::string, std::string>>{{"one", std::string(241, 's') + ".txt"},
                                                          {"two", std::string(239, 's') + ".2.txt"},
                                                          {"three", std::string(239, 's') + ".3.txt"}}) {
        write_file(dir.path() / folder / (stem + ".txt"), folder);
        auto moved = trash.move_to_trash(dir.path() / folder / (stem + ".txt"));
        ASSERT_TRUE(moved) << folder << ": " << moved.error().message();
        EXPECT_EQ(moved->filename().string(), expected);
        EXPECT_EQ(read_bytes(home / "files" / expected), folder);
        // The info file records the full original name, not the shortened one.
        EXPECT_EQ(recorded_path(home / "info" / (expected + ".trashinfo")),
                  (dir.path() / folder / (stem + ".txt")).string());
    }
}

TEST(FreedesktopTrash, FileOnAnotherVolumeGoesToThatVolumesTrash) {
    TempDir dir;
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // Two devices are needed: on a single one the home trash would be chosen and the per-volume
    // branch would not run.
    if (::stat(shm.c_str(), &b) != 0 || ::stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    // Only the top of that file system can hold its trash: /dev/shm must be a mount point.
    struct stat parent {};
    ::stat("/dev", &parent);
    if (parent.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is not a mount point";

    const fs::path volume_trash = shm / (".Trash-" + std::to_string(::getuid()));
    // The volume's trash may be the user's real one; it is removed at the end only if it was not
    // there before.
    const bool existed = fs::exists(volume_trash);
    char tmpl[] = "/dev/shm/lurvik-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path work = tmpl;
    const fs::path file = work / "on-shm.txt";
    write_file(file, "shm");

    FreedesktopTrash trash(dir.path() / "Trash", ::getuid());
    auto moved = trash.move_to_trash(file);
    ASSERT_TRUE(moved) << moved.error().message();
    // That trash may hold an on-shm.txt already, so the name is taken from the result.
    const std::string name = moved->filename().string();
    EXPECT_EQ(moved->parent_path(), volume_trash / "files");
    EXPECT_EQ(read_bytes(*moved), "shm");
    // Per-volume info files record the path relative to the volume's top.
    EXPECT_EQ(recorded_path(volume_trash / "info" / (name + ".trashinfo")), work.filename().string() + "/on-shm.txt");
    // The home trash folder is created only when it is chosen, so here it must not exist.
    EXPECT_FALSE(fs::exists(dir.path() / "Trash"));

    // /dev/shm lies outside the temporary folder, so this is cleaned up by hand, ignoring errors.
    std::error_code ec;
    fs::remove(*moved, ec);
    fs::remove(volume_trash / "info" / (name + ".trashinfo"), ec);
    fs::remove_all(work, ec);
    if (!existed) fs::remove_all(volume_trash, ec);
}

TEST(DeletePathWithTrash, TrashWishAndPermanentDeletion) {
    TempDir dir;
    testing::DiscardingTrash fake;
    // The fake turns moves down, so its count of refusals shows whether the Trash was asked at
    // all.
    fake.refuse("refused");
    write_file(dir.path() / "f.txt", "x");
    // A failed move deletes nothing.
    auto r = delete_path_with_trash(dir.path() / "f.txt", true, fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::internal("failed moving to Trash: refused"));
    EXPECT_TRUE(fs::exists(dir.path() / "f.txt"));
    ASSERT_TRUE(delete_path_with_trash(dir.path() / "f.txt", false, fake));
    EXPECT_FALSE(fs::exists(dir.path() / "f.txt"));
    // Still the one refusal from above: permanent deletion did not go to the Trash.
    EXPECT_EQ(fake.refused().size(), 1u);
    write_file(dir.path() / "d" / "e" / "g.txt", "g");
    ASSERT_TRUE(delete_path_with_trash(dir.path() / "d", false, fake));
    EXPECT_FALSE(fs::exists(dir.path() / "d"));
    EXPECT_EQ(fake.refused().size(), 1u);
    // symlink_status reports the missing folder before any removal is tried.
    auto gone = delete_path_with_trash(dir.path() / "d", false, fake);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
}

// A folder tree nested deeper than one path may be long is deleted for good with few descriptors.
TEST(DeleteEntryAtWithTrash, DeepTreeIsDeletedWithFewDescriptors) {
    TempDir dir;
    testing::DiscardingTrash trash;
    testing::make_deep_tree(dir.path(), "x");
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        // The removal keeps folders at depths 0 to 15 open and a few more in passing, so 64
        // descriptors suffice whatever the depth.
        testing::LowDescriptorLimit low(64);
        auto r = delete_entry_at_with_trash(held, testing::kDeepTreeFolder, dir.path() / testing::kDeepTreeFolder,
                                            false, trash);
        EXPECT_TRUE(r) << r.error().message();
    }
    ::close(held);
    EXPECT_FALSE(fs::exists(dir.path() / testing::kDeepTreeFolder));
    testing::remove_deep_tree(dir.path());
}

// The entry is taken from the folder held open, even when that folder was renamed and a link
// to another folder holding the same names put in its place; a folder below that became a link
// is removed as the link, never followed.
TEST(DeleteEntryAtWithTrash, TakesTheEntryFromTheHeldFolder) {
    TempDir dir;
    FreedesktopTrash trash(dir.path() / "Trash", ::getuid());
    struct Case {
        const char* name;
        bool use_trash;
    };
    const Case cases[] = {{"f.txt", true}, {"f.txt", false}, {"sub", true}, {"sub", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.use_trash ? " to the Trash" : " for good"));
        const fs::path w = dir.path() / "w", outside = dir.path() / "outside";
        write_file(w / "d" / "f.txt", "inside");
        write_file(w / "d" / "sub" / "g.txt", "inside");
        write_file(outside / "f.txt", "outside");
        write_file(outside / "sub" / "g.txt", "outside");
        write_file(dir.path() / "elsewhere" / "keep.txt", "keep");
        // A link inside sub: following it during the removal would delete keep.txt.
        fs::create_directory_symlink(dir.path() / "elsewhere", w / "d" / "sub" / "link");
        // Opened before the swap below, this descriptor keeps meaning the original folder, which
        // later goes by the name moved.
        const int held = ::open((w / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        fs::rename(w / "d", w / "moved");
        // From here w/d leads to outside, which holds entries of the same names: work by path
        // would hit those, and the checks below would find them gone.
        fs::create_directory_symlink(outside, w / "d");
        auto r = delete_entry_at_with_trash(held, c.name, w / "d" / c.name, c.use_trash, trash);
        ::close(held);
        ASSERT_TRUE(r) << r.error().message();
        // symlink_status makes even a dangling link count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(w / "moved" / c.name)));
        EXPECT_EQ(read_bytes(outside / "f.txt"), "outside");
        EXPECT_EQ(read_bytes(outside / "sub" / "g.txt"), "outside");
        EXPECT_EQ(read_bytes(dir.path() / "elsewhere" / "keep.txt"), "keep");
        const fs::path trashed = dir.path() / "Trash" / "files" / c.name;
        if (c.use_trash) {
            EXPECT_EQ(read_bytes(fs::is_directory(trashed) ? trashed / "g.txt" : trashed), "inside");
        }
        // w/d is a link now; left in place, the next round would write its files through it into
        // outside.
        fs::remove_all(w);
        fs::remove_all(outside);
        fs::remove_all(dir.path() / "Trash");
    }
}

TEST(DeletePathWithTrash, UserTrashFollowsXdgDataHome) {
    TempDir dir;
    auto environment = std::make_shared<const FixedEnvironment>(
        std::map<std::string, std::string>{{"XDG_DATA_HOME", (dir.path() / "xdg").string()}});
    EXPECT_EQ(home_trash_from_environment(*environment), dir.path() / "xdg" / "Trash");
    UserTrash trash(environment);
    write_file(dir.path() / "w" / "f.txt", "x");
    ASSERT_TRUE(delete_path_with_trash(dir.path() / "w" / "f.txt", true, trash));
    EXPECT_EQ(read_bytes(dir.path() / "xdg" / "Trash" / "files" / "f.txt"), "x");
    // The same name again: the second move finds f.txt taken on disk and answers f.2.txt, though
    // each call builds a new FreedesktopTrash.
    write_file(dir.path() / "w" / "f.txt", "y");
    auto moved = trash.move_to_trash(dir.path() / "w" / "f.txt");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir.path() / "xdg" / "Trash" / "files" / "f.2.txt");
    // A relative XDG_DATA_HOME is ignored.
    FixedEnvironment relative({{"XDG_DATA_HOME", "relative/dir"}, {"HOME", dir.path().string()}});
    EXPECT_EQ(home_trash_from_environment(relative), dir.path() / ".local" / "share" / "Trash");
}

}  // namespace
}  // namespace lurvik
