/*
 * Answers a test's questions about windows, monitors, pointer and directories from public fields
 * that the test fills in beforehand. Actions and dialogs append a line to one log instead, so
 * their order can be compared as text, while the queries and image decoding leave no line. A
 * dialog or menu stores its callback and returns at once; the test later calls the stored callback
 * to play the user's choice.
 */
#pragma once
// A native platform with set facts: it records what is asked of it and keeps each dialog's
// answer for the test to give.

#include <map>
#include <string>
#include <vector>

#include "platform/native_platform.h"

namespace lurvik::desktop::testing {

class FakeNativePlatform final : public NativePlatform {
public:
    std::optional<WindowFacts> window_facts(const std::string& label) override {
        auto it = facts.find(label);
        if (it == facts.end()) return std::nullopt;
        return it->second;
    }
    std::vector<MonitorFacts> monitors() override { return monitor_list; }
    PhysicalPosition cursor_position() override { return cursor; }
    std::optional<ViewBounds> view_bounds(const std::string& label) override {
        // Looked up with count first, since operator[] on an unknown label would insert an empty
        // window into the facts.
        if (!facts.count(label)) return std::nullopt;
        // The view fills the content area from its origin, so its size follows whatever inner_size
        // the test has set.
        return ViewBounds{{0, 0}, facts[label].inner_size};
    }
    DesktopStatus start_dragging(const std::string& label) override {
        // Logged and reported as done even for a label that has no facts.
        log.push_back("drag " + label);
        return Ok{};
    }
    void toggle_maximize(const std::string& label) override { log.push_back("toggle maximize " + label); }
    DesktopStatus toggle_devtools(const std::string& label) override {
        log.push_back("devtools " + label);
        return Ok{};
    }
    void show_message(const std::string& label, const MessageDialogRequest& request,
                      std::function<void(bool)> answer) override {
        log.push_back("message " + label + " [" + request.title + "] " + request.kind +
                      (request.buttons == MessageButtons::YesNo      ? " yes/no "
                       : request.buttons == MessageButtons::OkCancel ? " ok/cancel "
                                                                     : " ok ") +
                      request.message);
        // Kept in step with the log: the first dialog shown is entry 0. Entries stay after being
        // called, so later indexes do not shift.
        message_answers.push_back(std::move(answer));
    }
    void show_file_dialog(const std::string& label, const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override {
        const char* kind = request.kind == FileDialogKind::Save         ? "save"
                           : request.kind == FileDialogKind::OpenFolder ? "folder"
                                                                        : "file";
        // A request without a default path ends in "-", as in "choose file main [Open] -".
        log.push_back(std::string("choose ") + kind + " " + label + " [" + request.title + "] " +
                      request.default_path.value_or("-"));
        file_answers.push_back(std::move(answer));
    }
    void popup_menu(const std::string& label, const PageMenuNode& menu, std::optional<PhysicalPosition> at,
                    std::function<void(std::string)> chosen) override {
        std::string shown;
        // A lambda cannot name itself, so it receives itself as a parameter to descend into
        // submenus. A disabled Copy followed by a submenu More holding a predefined Separator
        // gives " Copy(off) More [ <Separator> ]".
        auto describe = [&](auto& self, const PageMenuNode& node) -> void {
            for (const auto& item : node.items) {
                shown += " " + (item.predefined.empty() ? item.text : "<" + item.predefined + ">");
                if (!item.enabled) shown += "(off)";
                if (item.checked) shown += "(on)";
                // Brackets depend on there being entries, not on the kind, so an empty submenu
                // reads like a plain item.
                if (!item.items.empty()) {
                    shown += " [";
                    self(self, item);
                    shown += " ]";
                }
            }
        };
        describe(describe, menu);
        // The position is written only when one was given: "popup main at 10,20: Copy", otherwise
        // "popup main: Copy".
        log.push_back("popup " + label + (at ? " at " + std::to_string(at->x) + "," + std::to_string(at->y) : "") +
                      ":" + shown);
        menu_choices.push_back(std::move(chosen));
    }
    void open_externally(const std::string& uri) override { log.push_back("open " + uri); }
    DesktopResult<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) override {
        // "IMG" followed by width and height, then the pixels.
        if (bytes.size() < 5 || bytes[0] != 'I' || bytes[1] != 'M' || bytes[2] != 'G')
            return fail("cannot read the image");
        // Width and height are one byte each, so at most 255. "IMG", 2, 1 and eight more bytes
        // make a 2 by 1 image with those eight bytes as rgba; five bytes alone give empty pixels.
        RgbaImage image{{bytes.begin() + 5, bytes.end()}, bytes[3], bytes[4]};
        return image;
    }
    std::optional<std::filesystem::path> user_directory(UserDirectory which) override {
        auto it = directories.find(which);
        if (it == directories.end()) return std::nullopt;
        return it->second;
    }
    std::string toolkit_version() override { return "Fake 1.0"; }

    std::map<std::string, WindowFacts> facts;
    // Handed out in the order given, so a test puts the primary monitor first.
    std::vector<MonitorFacts> monitor_list;
    PhysicalPosition cursor;
    std::map<UserDirectory, std::filesystem::path> directories;
    std::vector<std::string> log;
    std::vector<std::function<void(bool)>> message_answers;
    std::vector<std::function<void(std::optional<std::string>)>> file_answers;
    std::vector<std::function<void(std::string)>> menu_choices;
};

}  // namespace lurvik::desktop::testing
