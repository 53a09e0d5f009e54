/*
 * Checks the saved theme through real files in a temporary folder: the first save, the round trip
 * of each mode, odd contents and a folder in the file's place.
 */
#include "shell/saved_appearance.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {
namespace {

TEST(SavedAppearance, TheLastModeComesBackAndAnythingElseFollowsTheSystem) {
    lurvik::testing::TempDir tmp;
    // The "data" folder does not exist yet, so the first read meets a missing file and the first
    // save has to create the folder.
    auto file = saved_appearance_file(tmp / "data");
    EXPECT_EQ(read_saved_theme(file), std::nullopt);
    // The first save makes the data folder, owner-only.
    ASSERT_TRUE(save_theme(file, WindowTheme::Light));
    // Masked with perms::all to compare only the permission bits of owner, group and others.
    EXPECT_EQ(std::filesystem::status(tmp / "data").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    for (std::optional<WindowTheme> theme :
         {std::optional(WindowTheme::Dark), std::optional(WindowTheme::Light), std::optional<WindowTheme>()}) {
        ASSERT_TRUE(save_theme(file, theme));
        EXPECT_EQ(read_saved_theme(file), theme);
    }
    struct Case {
        std::string content;
        std::optional<WindowTheme> theme;
    } cases[] = {{"dark", WindowTheme::Dark}, {"light\r\n", WindowTheme::Light}, {"Dark\n", std::nullopt},
                 {"", std::nullopt},          {"system\n", std::nullopt},        {"\xff\xfe", std::nullopt}};
    for (const auto& c : cases) {
        // Written directly, not through save_theme, to get contents that it would not produce.
        ASSERT_TRUE(write_whole_file(file, c.content));
        EXPECT_EQ(read_saved_theme(file), c.theme) << c.content;
    }
    // A folder where the file should be reads as the system's.
    std::filesystem::remove(file);
    // The file is removed first because create_directories cannot make a folder where a regular
    // file stands.
    std::filesystem::create_directories(file);
    EXPECT_EQ(read_saved_theme(file), std::nullopt);
    EXPECT_FALSE(save_theme(file, WindowTheme::Dark));
}

}  // namespace
}  // namespace lurvik::desktop
