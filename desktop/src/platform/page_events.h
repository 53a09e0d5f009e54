#pragma once
// The events the desktop sends its pages, by name (desktop/page_contract.json describes
// them with their payloads, and the page's tests check its listeners against it).

#include <string_view>

namespace lurvik::desktop {

// An item of the application menu, its id as a JSON string, to the window that chose it.
inline constexpr std::string_view kMenuCommandEvent = "menu-command";
// "light" or "dark": the desktop's theme changed, for windows that follow the system.
inline constexpr std::string_view kWindowThemeChangedEvent = "window-theme-changed";
// The terminal window and the main window learning about each other (TerminalWindowEvent).
inline constexpr std::string_view kTerminalWindowEvent = "terminal-window-event";
// To the terminal window's page once it listens: what the main page held for it (the text the
// main page handed over with hand_typed_keys, a JSON string), or null when that was dropped.
inline constexpr std::string_view kTerminalTypedKeysEvent = "terminal-typed-keys";
// Whether the screen reader runs, a boolean, to every page.
inline constexpr std::string_view kScreenReaderChangedEvent = "screen-reader-changed";
// The window is about to close (payload null): its page answers with answer_close_request.
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";
// The user chose Save All before closing (payload null): the page answers with answer_save_all.
inline constexpr std::string_view kSaveAllRequestedEvent = "save-all-requested";

}  // namespace lurvik::desktop
