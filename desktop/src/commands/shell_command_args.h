/*
 * Holds the decoded JSON arguments of the page commands as plain structs, then ties each struct
 * member to a JSON key through RecordTraits specialisations. A handler wrapped in with_args has
 * read_command_args fill one of these structs before its own body runs, and a failed read refuses
 * the command there. The key strings are the contract with the page and may differ from the member
 * name. The structs check nothing themselves: whether a window exists, a byte count fits or a path
 * is relative is decided in the handler. EventTarget alone has a hand-written reader, because it
 * accepts two shapes.
 */
#pragma once
// The arguments of the window shell's page commands ("plugin:<area>|<command>"), as records.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik::desktop {

// Window commands act on the calling window unless they name another.
struct WindowTargetArgs {
    // With no label, target_window falls back to the window_label of the invocation; either way
    // the shell must know the window or the command is refused.
    std::optional<std::string> label;
};

struct SetThemeArgs {
    std::optional<std::string> label;
    // Compared exactly in the handler: "Dark" or an empty string is refused as unknown, and only
    // an absent value reaches the shell as no theme.
    std::optional<std::string> value;  // "light", "dark", or none for the system's
};

// Signed, so that a point left of or above the origin can be given; monitor_at takes the values
// widened to 64 bits.
struct PointArgs {
    std::int32_t x = 0, y = 0;
};

struct EmitArgs {
    std::string event;
    // An absent payload is sent on as the JSON text null, the same as an explicit null.
    std::optional<nlohmann::json> payload;
};

// Where an event goes: a window label, or {"kind": ..., "label": ...}. Anything else names
// no window (an empty label), which the command refuses in its own words.
struct EventTarget {
    std::string label;
};

// Only the label is picked out of the object form. The kind has no field here, so it does not
// affect where the event goes.
struct EventTargetObject {
    proto::Lenient<std::string> label;
};

struct EmitToArgs {
    EventTarget target;
    std::string event;
    std::optional<nlohmann::json> payload;
};

struct MessageArgs {
    std::string message;
    // An absent and an empty title are treated alike: the dialog then shows the application's
    // name.
    std::optional<std::string> title;
    // Handed to the platform as given, with "info" standing in when it is absent.
    std::optional<std::string> kind;
    // "Ok", "OkCancel" or "YesNo".
    std::optional<std::string> buttons;
};

struct FileDialogOptions {
    // Chooses a folder dialog over a file dialog, but only for open; a save request ignores it.
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// With no options at all the handler works from a default FileDialogOptions: a file dialog with an
// empty title and no starting path.
struct FileDialogArgs {
    std::optional<FileDialogOptions> options;
};

struct ShellOpenArgs {
    std::string path;
};

// Shared by several path commands, the image loader and resolve_external_bin. Each handler puts
// its own conditions on the string, so a rule added for one of them belongs in that handler and
// not here.
struct PathArgs {
    std::string path;
};

struct PathsArgs {
    std::vector<std::string> paths;
};

struct BasenameArgs {
    std::string path;
    std::optional<std::string> ext;
};

struct ResolveDirectoryArgs {
    std::string directory;
    // Must not start with a slash. Absent or empty means the named directory itself.
    std::optional<std::string> path;
};

// Four bytes per pixel: a 2x3 image needs exactly 24 bytes in rgba, and the handler refuses any
// other length.
struct NewImageArgs {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

// An encoded image that the platform decodes, unlike the raw pixels of NewImageArgs.
struct ImageBytesArgs {
    std::vector<std::uint8_t> bytes;
};

struct ResourceArgs {
    std::uint32_t rid = 0;
};

struct MenuOptions {
    std::optional<std::string> id;
    std::optional<std::string> text;
    // This field and checked are registered as defaulted and so lean on their initialisers here;
    // the optional fields can express absence by themselves.
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<std::vector<std::uint32_t>> items;
    // Predefined items: which ("Copy", "Separator", ...).
    std::optional<std::string> item;
    std::optional<std::uint32_t> icon;
};

struct MenuNewArgs {
    std::string kind;
    std::optional<MenuOptions> options;
};

struct MenuItemsArgs {
    std::uint32_t rid = 0;
    std::vector<std::uint32_t> items;
    std::optional<std::uint32_t> position;  // insert only
};

struct MenuRemoveArgs {
    std::uint32_t rid = 0;
    std::uint32_t item = 0;
};

struct MenuPositionArgs {
    std::uint32_t rid = 0;
    std::uint32_t position = 0;
};

// Two kinds of id meet here: rid is a resource number, while id is a string like MenuOptions::id.
struct MenuGetArgs {
    std::uint32_t rid = 0;
    std::string id;
};

struct MenuTextArgs {
    std::uint32_t rid = 0;
    std::string text;
};

struct MenuEnabledArgs {
    std::uint32_t rid = 0;
    bool enabled = true;
};

struct MenuCheckedArgs {
    std::uint32_t rid = 0;
    bool checked = false;
};

struct MenuAcceleratorArgs {
    std::uint32_t rid = 0;
    std::optional<std::string> accelerator;
};

struct MenuIconArgs {
    std::uint32_t rid = 0;
    std::optional<std::uint32_t> icon;
};

struct MenuPopupArgs {
    std::uint32_t rid = 0;
    std::optional<std::string> label;
    std::optional<PointArgs> at;
};

}  // namespace lurvik::desktop

namespace lurvik::proto {

// For PathArgs this yields RecordTraits<desktop::PathArgs> with the name "PathArgs". The type is
// passed unqualified because the macro adds desktop:: itself, but the member pointers inside
// field(...) must spell it out. The variadic part carries the commas between fields into the
// tuple.
#define LURVIK_DESKTOP_RECORD(Type, ...)                        \
    template <>                                                 \
    struct RecordTraits<desktop::Type> {                        \
        static constexpr std::string_view name = #Type;         \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    }

LURVIK_DESKTOP_RECORD(WindowTargetArgs, field("label", &desktop::WindowTargetArgs::label));
LURVIK_DESKTOP_RECORD(SetThemeArgs, field("label", &desktop::SetThemeArgs::label),
                      field("value", &desktop::SetThemeArgs::value));
LURVIK_DESKTOP_RECORD(PointArgs, field("x", &desktop::PointArgs::x), field("y", &desktop::PointArgs::y));
LURVIK_DESKTOP_RECORD(EmitArgs, field("event", &desktop::EmitArgs::event),
                      field("payload", &desktop::EmitArgs::payload));
LURVIK_DESKTOP_RECORD(EventTargetObject, field("label", &desktop::EventTargetObject::label));

template <>
struct Json<desktop::EventTarget> {
    // Returns true for every input, so a bad target never fails the reading of the whole record.
    // The string "main" and the object {"label": "main"} both give "main"; a number gives an empty
    // label, which emit_to then refuses.
    static bool read(const JsonNode& n, ReadContext& ctx, desktop::EventTarget& out) {
        if (n.kind == JsonNode::Kind::String) {
            out.label = n.text;
            return true;
        }
        Lenient<desktop::EventTargetObject> object;
        // The result is not looked at: whether an object came out is tested on the next line
        // instead.
        Json<Lenient<desktop::EventTargetObject>>::read(n, ctx, object);
        out.label = object ? object->label.value_or("") : "";
        return true;
    }
};

// Keep the Json specialisation of EventTarget above this record: a specialisation has to be
// declared before anything instantiates the general template for that type.
LURVIK_DESKTOP_RECORD(EmitToArgs, field("target", &desktop::EmitToArgs::target),
                      field("event", &desktop::EmitToArgs::event), field("payload", &desktop::EmitToArgs::payload));
LURVIK_DESKTOP_RECORD(MessageArgs, field("message", &desktop::MessageArgs::message),
                      field("title", &desktop::MessageArgs::title), field("kind", &desktop::MessageArgs::kind),
                      field("buttons", &desktop::MessageArgs::buttons));
LURVIK_DESKTOP_RECORD(FileDialogOptions, field("directory", &desktop::FileDialogOptions::directory, defaulted),
                      field("multiple", &desktop::FileDialogOptions::multiple, defaulted),
                      field("title", &desktop::FileDialogOptions::title),
                      field("defaultPath", &desktop::FileDialogOptions::default_path));
LURVIK_DESKTOP_RECORD(FileDialogArgs, field("options", &desktop::FileDialogArgs::options));
LURVIK_DESKTOP_RECORD(ShellOpenArgs, field("path", &desktop::ShellOpenArgs::path));
LURVIK_DESKTOP_RECORD(PathArgs, field("path", &desktop::PathArgs::path));
LURVIK_DESKTOP_RECORD(PathsArgs, field("paths", &desktop::PathsArgs::paths));
LURVIK_DESKTOP_RECORD(BasenameArgs, field("path", &desktop::BasenameArgs::path),
                      field("ext", &desktop::BasenameArgs::ext));
LURVIK_DESKTOP_RECORD(ResolveDirectoryArgs, field("directory", &desktop::ResolveDirectoryArgs::directory),
                      field("path", &desktop::ResolveDirectoryArgs::path));
LURVIK_DESKTOP_RECORD(NewImageArgs, field("rgba", &desktop::NewImageArgs::rgba),
                      field("width", &desktop::NewImageArgs::width), field("height", &desktop::NewImageArgs::height));
LURVIK_DESKTOP_RECORD(ImageBytesArgs, field("bytes", &desktop::ImageBytesArgs::bytes));
LURVIK_DESKTOP_RECORD(ResourceArgs, field("rid", &desktop::ResourceArgs::rid));

LURVIK_DESKTOP_RECORD(MenuOptions, field("id", &desktop::MenuOptions::id), field("text", &desktop::MenuOptions::text),
                      field("enabled", &desktop::MenuOptions::enabled, defaulted),
                      field("checked", &desktop::MenuOptions::checked, defaulted),
                      field("accelerator", &desktop::MenuOptions::accelerator),
                      field("items", &desktop::MenuOptions::items), field("item", &desktop::MenuOptions::item),
                      field("icon", &desktop::MenuOptions::icon));
LURVIK_DESKTOP_RECORD(MenuNewArgs, field("kind", &desktop::MenuNewArgs::kind),
                      field("options", &desktop::MenuNewArgs::options));
LURVIK_DESKTOP_RECORD(MenuItemsArgs, field("rid", &desktop::MenuItemsArgs::rid),
                      field("items", &desktop::MenuItemsArgs::items),
                      field("position", &desktop::MenuItemsArgs::position));
LURVIK_DESKTOP_RECORD(MenuRemoveArgs, field("rid", &desktop::MenuRemoveArgs::rid),
                      field("item", &desktop::MenuRemoveArgs::item));
LURVIK_DESKTOP_RECORD(MenuPositionArgs, field("rid", &desktop::MenuPositionArgs::rid),
                      field("position", &desktop::MenuPositionArgs::position));
LURVIK_DESKTOP_RECORD(MenuGetArgs, field("rid", &desktop::MenuGetArgs::rid), field("id", &desktop::MenuGetArgs::id));
LURVIK_DESKTOP_RECORD(MenuTextArgs, field("rid", &desktop::MenuTextArgs::rid),
                      field("text", &desktop::MenuTextArgs::text));
LURVIK_DESKTOP_RECORD(MenuEnabledArgs, field("rid", &desktop::MenuEnabledArgs::rid),
                      field("enabled", &desktop::MenuEnabledArgs::enabled));
LURVIK_DESKTOP_RECORD(MenuCheckedArgs, field("rid", &desktop::MenuCheckedArgs::rid),
                      field("checked", &desktop::MenuCheckedArgs::checked));
LURVIK_DESKTOP_RECORD(MenuAcceleratorArgs, field("rid", &desktop::MenuAcceleratorArgs::rid),
                      field("accelerator", &desktop::MenuAcceleratorArgs::accelerator));
LURVIK_DESKTOP_RECORD(MenuIconArgs, field("rid", &desktop::MenuIconArgs::rid),
                      field("icon", &desktop::MenuIconArgs::icon));
LURVIK_DESKTOP_RECORD(MenuPopupArgs, field("rid", &desktop::MenuPopupArgs::rid),
                      field("label", &desktop::MenuPopupArgs::label), field("at", &desktop::MenuPopupArgs::at));

#undef LURVIK_DESKTOP_RECORD

}  // namespace lurvik::proto
