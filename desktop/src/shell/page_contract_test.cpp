// The commands and events between the desktop and its page against
// desktop/page_contract.json, the file the page's bridge is checked against
// (ui/src/shortcuts/pageContract.test.ts). A change on this side fails here until the file is
// written anew:
//   LURVIK_UPDATE_PAGE_CONTRACT=1 build/desktop/lurvik_desktop_shell_tests --gtest_filter='PageContract.*'
// and then fails the page's test until its bridge follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "commands/command_table.h"
#include "commands/page_commands.h"
#include "page/page_bridge.h"
#include "platform/page_events.h"
#include "protocol/wire_shape_test_util.h"
#include "shell/app_menu.h"

namespace lurvik::desktop {
namespace {

using nlohmann::json;
using proto::testing::ShapeWalk;
using proto::testing::wire_shape;

const std::filesystem::path kContract = std::filesystem::path(LURVIK_SOURCE_DIR) / "desktop" / "page_contract.json";

template <class T>
json shape_of() {
    ShapeWalk walk;
    if constexpr (std::is_same_v<T, NoArgs>) return nullptr;
    else if constexpr (std::is_same_v<T, NullAnswer>) return "null";
    else return wire_shape<T>(walk);
}

// The ids the application menu sends its pages: its own items but the one the shell acts
// on itself.
json menu_command_ids() {
    std::set<std::string> ids;
    for (const auto& submenu : build_menu())
        for (const auto& item : submenu.items)
            if (item.kind == MenuItem::Kind::Custom && item.id != "close_window") ids.insert(item.id);
    return {{"enum", "MenuCommand"}, {"variants", ids}};
}

json current_contract() {
    json commands = json::object();
    std::apply(
        [&](const auto&... command) {
            (
                [&] {
                    using C = std::decay_t<decltype(command)>;
                    commands[std::string(command.name)] = {{"args", shape_of<typename C::Args>()},
                                                           {"answer", shape_of<typename C::Answer>()}};
                }(),
                ...);
        },
        kPageCommands);
    json events = {
        {std::string(kMenuCommandEvent), {{"payload", menu_command_ids()}}},
        {std::string(kWindowThemeChangedEvent),
         {{"payload", {{"enum", "WindowTheme"}, {"variants", {"dark", "light"}}}}}},
        {std::string(kTerminalWindowEvent), {{"payload", shape_of<TerminalWindowEvent>()}}},
        {std::string(kTerminalTypedKeysEvent), {{"payload", {{"nullable", "string"}}}}},
        {std::string(kScreenReaderChangedEvent), {{"payload", "boolean"}}},
        {std::string(kCloseRequestedEvent), {{"payload", "null"}}},
        {std::string(kSaveAllRequestedEvent), {{"payload", "null"}}},
    };
    return {{"commands", commands}, {"events", events}};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageContract, MatchesTheFileThePageIsCheckedAgainst) {
    std::string current = current_contract().dump(2) + "\n";
    if (const char* update = std::getenv("LURVIK_UPDATE_PAGE_CONTRACT"); update && std::string(update) == "1")
        std::ofstream(kContract, std::ios::binary) << current;
    EXPECT_EQ(read_file(kContract), current)
        << "The page's commands or events changed: write " << kContract.string()
        << " anew (LURVIK_UPDATE_PAGE_CONTRACT=1, see the top of this test) and follow in "
           "ui/src/bridge/desktopBridge.ts";
}

// A command added to the table but not to the contract's list would go unchecked.
TEST(PageContract, ListsEveryCommandTheTableAnswers) {
    std::set<std::string_view> listed;
    std::apply([&](const auto&... command) { (listed.insert(command.name), ...); }, kPageCommands);
    auto names = CommandTable::command_names();
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), listed);
}

// The injected script hands the theme's event to the page's onThemeChanged.
TEST(PageContract, TheInjectedScriptListensForTheThemeEvent) {
    std::string script = PageBridge::injected_script({}, WindowTheme::Dark);
    EXPECT_NE(script.find("listen(" + json(std::string(kWindowThemeChangedEvent)).dump() + ", handler)"),
              std::string::npos);
}

}  // namespace
}  // namespace lurvik::desktop
